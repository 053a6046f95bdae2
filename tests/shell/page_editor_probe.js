// Injected into the desktop window by page_editor_session_test.sh: seeds the
// library folder (__LIB__) once, then walks to the page editor of
// "Vol 01.cbz", reports where its tiles are for the real pointer to drag
// one, and saves once the order changed.
(() => {
  const post = (m) => window.webkit.messageHandlers.varnel.postMessage(m);
  const log = (line) => post({ plugin: "test", cmd: "log", args: { line } });
  if (!localStorage.getItem("probe.seeded")) {
    localStorage.setItem("probe.seeded", "1");
    localStorage.setItem("varnel.roots", JSON.stringify(["__LIB__"]));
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
  const byText = (sel, text) => [...document.querySelectorAll(sel)].find((e) => e.textContent.includes(text));
  const order = () => [...document.querySelectorAll("[data-tile]")].map((e) => Number(e.dataset.tile));
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2), Math.round(r.width)];
  };
  // The real pointer's place in page coordinates, for the test to map screen to page.
  window.addEventListener("mousemove", (e) => log(`pointer ${e.clientX} ${e.clientY}`));

  (async () => {
    // The Pages item sits in the rail's "Pro tools" group, which may be shut.
    await until("no rail", () => document.querySelector("[data-view]"));
    if (!document.querySelector("[data-view=pages]")) byText("button", "Pro tools")?.click();
    (await until("no Pages item", () => document.querySelector("[data-view=pages]"))).click();
    (await until("no series to pick", () => byText("[aria-label='Series to edit'] button", "Desk Series"))).click();
    (await until("no card", () => document.querySelector("[title='Edit pages of Vol 01.cbz']"))).click();
    await until("no thumbnails", () => [...document.querySelectorAll("[data-tile] img")].filter((i) => i.complete && i.naturalWidth).length === 6);
    const tile = (id) => document.querySelector(`[data-tile='${id}']`);
    log(`editor ${JSON.stringify({ from: centre(tile(0)), to: centre(tile(2)), order: order() })}`);
    await until("the order never changed", () => order()[0] !== 0);
    log(`order ${JSON.stringify(order())}`);
    document.querySelector(".pe-actions .btn.primary").click();
    await until("no saved notice", () => document.body.innerText.includes("6 pages saved."));
    log("saved");
  })().catch((e) => log(`failed ${e.message} ${document.body.innerText.slice(0, 400).replace(/\s+/g, " ")}`));
})();
