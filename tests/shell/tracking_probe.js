// Injected into the desktop window by tracking_session_test.sh: connects
// AniList, MyAnimeList and Shikimori, one after the other, through the Plugins screen's tracking manager
// with real clicks, and reports each site's state. The sign-in itself runs
// outside: the system browser and the varnel: link back.
(() => {
  const post = (m) => window.webkit.messageHandlers.varnel.postMessage(m);
  const log = (line) => post({ plugin: "test", cmd: "log", args: { line } });
  if (!localStorage.getItem("probe.seeded")) {
    localStorage.setItem("probe.seeded", "1");
    localStorage.setItem("varnel.onboarding.done", "1");
    location.reload();
    return;
  }
  const started = Date.now();
  const until = (what, test) =>
    new Promise((resolve, reject) => {
      const poll = () => {
        const v = test();
        if (v) return resolve(v);
        if (Date.now() - started > 90000) return reject(new Error(what));
        setTimeout(poll, 100);
      };
      poll();
    });
  const byText = (root, sel, test) => [...root.querySelectorAll(sel)].find((e) => test(e.textContent.trim()));
  const manager = () => document.querySelector(".tracking-manager[role=dialog]");

  const connect = async (name) => {
    const m = await until("no tracker manager", manager);
    // The entry's own text beside its mark and state line.
    const entry = () => [...m.querySelectorAll("nav[aria-label=Trackers] button")].find((b) => [...b.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() === name));
    (await until(`no ${name} in the list: ${m.innerText.replace(/\s+/g, " ")}`, entry)).click();
    const page = await until(`no ${name} page`, () => (m.querySelector(".tracking-site-page h3")?.textContent === name ? m.querySelector(".tracking-site-page") : null));
    const button = await until(`no Connect ${name} button: ${page.innerText.replace(/\s+/g, " ")}`, () => byText(page, "button", (t) => t === `Connect ${name}`));
    button.click();
    log(`asked ${name}`);
    await until(`${name} never connected: ${page.innerText.replace(/\s+/g, " ")}`, () => byText(page, "button", (t) => t === "Disconnect"));
    log(`connected ${name} as ${page.querySelector(".tracking-account > span:not(.tracker-mark)")?.textContent ?? ""}`);
    // Whether the credential store holds the sign-in, and where (not what it holds).
    const key = { AniList: "anilist", MyAnimeList: "mal", Shikimori: "shikimori" }[name];
    const kept = (await post({ cmd: "credential_get", args: { name: `varnel.${key}.auth` } }))?.ok;
    log(`stored ${name} ${typeof kept?.value === "string" && kept.value.includes('"token"')} keyring ${kept?.keyring === true}`);
  };

  (async () => {
    (await until("no Plugins item", () => document.querySelector("[data-view=plugins]"))).click();
    (await until("no Connect a tracker button", () => byText(document, "button", (t) => t === "Connect a tracker…"))).click();
    await connect("AniList");
    await connect("MyAnimeList");
    await connect("Shikimori");
    const local = JSON.stringify(localStorage);
    log(`local storage keeps a sign-in ${/"token"|access_token|refresh_token/.test(local)}`);
  })().catch((e) => log(`failed ${e.message}`));
})();
