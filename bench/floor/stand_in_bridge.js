window.__HOLLOWMERE__ = { invoke: (command) => window.webkit?.messageHandlers?.floor?.postMessage(command) ?? Promise.resolve({ host_os: 'linux', discover_local_instances: [] }[command] ?? null) };
