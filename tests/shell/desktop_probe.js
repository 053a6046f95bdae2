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
    // The page's policy and the grants, as the interface meets them.
    policy: async (args) => {
      const violation = (make) =>
        new Promise((resolve) => {
          const t = setTimeout(() => resolve("none"), 1500);
          document.addEventListener("securitypolicyviolation", (e) => (clearTimeout(t), resolve(e.violatedDirective)), { once: true });
          make();
        });
      const s = document.createElement("script");
      log("inline-script " + (await violation(() => ((s.textContent = "window.__ran = 1"), document.body.append(s)))) + " ran=" + !!window.__ran);
      const p = document.createElement("p");
      p.setAttribute("style", "color: rgb(1, 2, 3)");
      document.body.append(p);
      log("inline-style " + getComputedStyle(p).color);
      // What a framed page's calls answered (the frame posts them here).
      window.addEventListener("message", (e) => typeof e.data === "string" && e.data.startsWith("frame ") && log(e.data));
      // Frames of the loopback address load; others never reach their server.
      for (const [name, url] of [["loopback-frame", args.loopback], ["foreign-frame", args.foreign]]) {
        const f = document.createElement("iframe");
        log(name + " " + (await violation(() => ((f.src = url), document.body.append(f)))));
      }
      // What the policy says of each fetch (the answer itself is the scheme's affair).
      const fetched = (url) => violation(() => fetch(url).catch(() => {}));
      log("reader-fetch " + (await fetched("reader://localhost/?p=eA&c=0&pg=0")));
      log("music-fetch " + (await fetched("music://localhost/x.mp3")));
      const img = new Image();
      log("reader-image " + (await violation(() => (img.src = "reader://localhost/?p=eA&c=0&pg=0"))));
      for (const cmd of ["is_maximized", "set_title"]) log("window." + cmd + " " + JSON.stringify(await post({ plugin: "window", cmd, args: { title: "x" } })));
      log("http " + JSON.stringify(await post({ plugin: "http", cmd: "fetch", args: { url: "https://graphql.anilist.co/" } })));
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
        const m = /^varnel:\/\/probe\/([^?]+)(?:\?(.*))?$/.exec(url);
        if (m && actions[m[1]]) actions[m[1]](Object.fromEntries(new URLSearchParams(m[2] ?? "")));
      }
  };
  post({ cmd: "cpu_count", args: {} }).then((r) => log("ready " + JSON.stringify(r)));
})();
