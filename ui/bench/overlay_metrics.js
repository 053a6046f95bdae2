// Injected into the desktop window by overlay_webkit.sh: stores the reader's
// translation settings once, then reports the canvas metrics of the
// lettering faces and, once the opened chapter is translated, the overlay's
// lines. Also run in Chromium by overlay_webkit.mjs (metrics only).
(() => {
  const FACES = {
    lettering: '"Comic Neue", "Comic Sans MS", "Chalkboard SE", "Marker Felt", sans-serif',
    plain: '"Comic Neue", "Avenir Next", "Helvetica Neue", Helvetica, sans-serif',
    condensed: '"Comic Neue", "Avenir Next Condensed", "Arial Narrow", "Helvetica Neue", sans-serif',
  };
  const SAMPLES = ["HAMBURGEFONTSIV", "Hamburgefontsiv", "¿ADÓNDE VAS? ¡ESPÉRAME!"];
  window.__overlayMetrics = () => {
    const ctx = document.createElement("canvas").getContext("2d");
    const out = {};
    for (const [name, face] of Object.entries(FACES))
      for (const s of SAMPLES) {
        ctx.font = `700 100px ${face}`;
        const m = ctx.measureText(s);
        const r = (v) => Math.round(v * 100) / 100;
        out[`${name} ${s}`] = [r(m.width), r(m.actualBoundingBoxAscent), r(m.actualBoundingBoxDescent), r(m.fontBoundingBoxAscent), r(m.fontBoundingBoxDescent)];
      }
    return out;
  };
  if (!window.webkit?.messageHandlers?.varnel) return;
  const post = (m) => window.webkit.messageHandlers.varnel.postMessage(m);
  const log = (line) => post({ plugin: "test", cmd: "log", args: { line } });
  // __LLM__ is replaced by the fake server's address; the first load seeds and reloads.
  if (!localStorage.getItem("probe.seeded")) {
    const llm = "__LLM__";
    localStorage.setItem("probe.seeded", "1");
    Object.entries({
      "varnel.onboarding.done": "1",
      "varnel.translate.engine": JSON.stringify({ kind: "llm", url: llm, model: "m1" }),
      "varnel.translate.source": "en",
      "varnel.translate.target": "es",
      "varnel.translate.on": "1",
      "varnel.reader.mode": "single",
      "varnel.reader.pinBars": "1",
    }).forEach(([k, v]) => localStorage.setItem(k, v));
    location.reload();
    return;
  }
  const started = Date.now();
  const poll = () => {
    const lines = [...document.querySelectorAll("[data-bubble]")];
    if (lines.length && Date.now() - started > 1500) {
      log("metrics " + JSON.stringify(window.__overlayMetrics()));
      log("lines " + JSON.stringify(lines.map((e) => [e.className, e.textContent, Math.round(e.getBoundingClientRect().width), getComputedStyle(e).fontSize, getComputedStyle(e).fontWeight, getComputedStyle(e).fontFamily])));
      return;
    }
    if (Date.now() - started > 60000) return log("no overlay " + document.body.innerText.slice(0, 300));
    setTimeout(poll, 250);
  };
  post({ cmd: "cpu_count", args: {} }).then(() => log("ready"));
  setTimeout(poll, 250);
})();
