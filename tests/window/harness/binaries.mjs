// The programs a window test runs: the application under test and the helper programs built beside it.
import path from 'node:path';

export const desktopBinary = () => {
    const binary = process.env.HOLLOWMERE_DESKTOP;
    if (!binary)
        throw new Error('Set HOLLOWMERE_DESKTOP to the built hollowmere-desktop (CTest does).');
    return binary;
};

export const dragSourceBinary = () =>
    process.env.HOLLOWMERE_DRAG_SOURCE || path.join(path.dirname(desktopBinary()), 'hollowmere-drag-source');

// A program built beside the application (the launchers, the stand-in services).
export const besideDesktop = (name) => path.join(path.dirname(desktopBinary()), name);
