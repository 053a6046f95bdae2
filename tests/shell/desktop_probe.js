// Injected into the desktop window by the session test: reports what the
// page sees and acts on varnel://probe/<action> deep links.
(() => {
  const post = (m) => window.webkit.messageHandlers.varnel.postMessage(m);
  const log = (line) => post({ plugin: "test", cmd: "log", args: { line } });
  const actions = {
    close: () => post({ plugin: "window", cmd: "close", args: {} }),
    restart: () => post({ cmd: "restart_app", args: {} }),
    folder: async () => {
      const r = await post({ plugin: "dialog", cmd: "open", args: { directory: true, title: "Choose a library folder" } });
      log("folder " + JSON.stringify(r));
    },
    "no-tray-close": async () => {
      await post({ cmd: "set_close_to_tray", args: { enabled: false } });
      await post({ plugin: "window", cmd: "close", args: {} });
    },
  };
  window.__varnelEmit = async (name, payload) => {
    log("event " + name + " " + JSON.stringify(payload));
    if (name === "open-files") log("taken " + JSON.stringify((await post({ cmd: "take_open_files", args: {} })).ok));
    if (name === "deep-link")
      for (const url of payload) {
        const m = /^varnel:\/\/probe\/(.+)$/.exec(url);
        if (m && actions[m[1]]) actions[m[1]]();
      }
  };
  post({ cmd: "cpu_count", args: {} }).then((r) => log("ready " + JSON.stringify(r)));
})();
