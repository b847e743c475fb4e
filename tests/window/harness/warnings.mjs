// Which GTK, GDK and GLib warnings on standard error are the application's, and which come from outside it.

// Warnings on standard error that do not come from the application's code, each with why it is not ours. A
// window test that reads standard error fails on any other GTK, GDK or GLib warning or critical.
export const knownOutsideWarnings = [
    {
        // GTK in WebKit's web process asks the desktop portal for the desktop's settings on Wayland; a test's
        // own session bus has no portal. The web process is WebKit's, and the question GTK's own.
        pattern: /^\(WebKitWebProcess:\d+\): Gdk-WARNING \*\*: [\d:.]+: Failed to read portal settings: /,
        reason: 'WebKit\'s web process: GTK asks for the desktop portal, which a test session does not run',
    },
];

// The lines of `output` that are GTK, GDK or GLib warnings or criticals, less the known outside ones.
export function gtkWarnings(output) {
    return output.split('\n')
        .filter((line) => /\b(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO)-(CRITICAL|WARNING)\b/.test(line))
        .filter((line) => !knownOutsideWarnings.some(({ pattern }) => pattern.test(line)));
}
