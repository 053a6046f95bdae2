// From a page in headless Chromium: laying out the translation of a page of
// 15 bubbles (ten balloons with shapes, five captions without), the first
// time (empty measuring caches) and again after a resize, beside the
// browser's own layout of the same texts in boxes of the same sizes (CSS
// wrapping, forced by reading their sizes). Medians of `runs` pages.
//   VARNEL_EXE=build/app/varnel node bench/overlay_layout.mjs [runs]
import { launchBrowser, startServer } from "../e2e/harness.mjs";
import { balloonShape, bubbleRecord, recordCommands } from "../e2e/fakes.mjs";

const runs = Number(process.argv[2] ?? 30);
const TEXTS = [
  "¿Adónde vas tan temprano?",
  "¡Espera! Todavía no hemos terminado de hablar de lo que pasó anoche en la estación.",
  "No puedo quedarme.",
  "Si te vas ahora, nunca sabrás la verdad sobre tu hermano.",
  "Eso no es asunto tuyo.",
  "Extraordinariamente difícil, pero no imposible.",
  "¿Lo ves? Te lo dije.",
  "Mañana por la mañana, en el puente viejo, antes de que salga el sol.",
  "¡Cuidado!",
  "Nadie tiene que enterarse de esto, ¿entendido?",
  "La ciudad entera está buscándote.",
  "Entonces tendré que correr más rápido.",
  "Más tarde, en el cuartel general…",
  "Tres días antes",
  "Continuará en el próximo capítulo",
];

function pageBubbles() {
  return TEXTS.map((text, i) => {
    const col = i % 3;
    const row = Math.floor(i / 3);
    const x = 0.03 + col * 0.33;
    const y = 0.02 + row * 0.195;
    const shaped = i < 10;
    const [w, h] = shaped ? [0.27, 0.12] : [0.26, 0.04];
    return bubbleRecord({
      text,
      original: "WHERE ARE YOU GOING SO EARLY IN THE MORNING",
      x: x + 0.02,
      y: y + 0.02,
      w: w - 0.04,
      h: h - 0.04,
      shape: shaped ? balloonShape(x, y, w, h, 0.005, 0.92) : null,
      line_h: 0.012,
      caps: i % 2 === 0,
      ink_h: 0.011 + (i % 3) * 0.0004,
      pitch: 0.016,
      free: shaped ? null : [x, y, w, h + 0.03],
    });
  });
}

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await recordCommands(page);
  await page.addInitScript(() => localStorage.setItem("varnel.onboarding.done", "1"));
  await page.goto(server.url);
  await page.waitForSelector(".titlebar");
  await page.evaluate(() => window.__varnelShell.shell().navigate("reader"));
  await page.waitForFunction(() => !!window.__varnelOverlay);
  const result = await page.evaluate(
    ({ bubbles, runs }) => {
      const { planPage, clearCaches } = window.__varnelOverlay;
      const sizes = [{ left: 0, top: 0, w: 546, h: 819 }, { left: 0, top: 0, w: 466, h: 699 }];
      const host = document.createElement("div");
      host.style.cssText = "position:fixed;left:0;top:0;width:600px;height:900px;overflow:hidden;visibility:hidden";
      document.body.append(host);
      // The browser's side: each text in a box of the size the overlay chose, wrapped by CSS.
      const cssLayout = (plans, boxes) => {
        const t0 = performance.now();
        let sum = 0;
        plans.forEach((p, i) => {
          const el = boxes[i];
          const box = p.box?.rect ?? { w: Math.max(...p.lines.map((l) => l.width)), h: p.lines.length * p.lines[0].height };
          const size = p.box?.size ?? p.lines[0].size;
          el.style.cssText = `position:absolute;width:${box.w}px;height:${box.h}px;font:${p.weight} ${size}px ${p.box?.face ?? p.lines[0].face};text-align:center;line-height:1.12`;
          el.textContent = p.text;
        });
        for (const el of boxes) sum += el.scrollHeight + el.scrollWidth;
        return [performance.now() - t0, sum];
      };
      const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      const out = { first: [], resize: [], cssFirst: [], cssResize: [] };
      let shaped = 0;
      for (let r = 0; r < runs; r++) {
        clearCaches();
        let t0 = performance.now();
        const plans = planPage(bubbles, sizes[0], "es");
        out.first.push(performance.now() - t0);
        shaped = plans.filter((p) => p.lines).length;
        t0 = performance.now();
        const again = planPage(bubbles, sizes[1], "es");
        out.resize.push(performance.now() - t0);
        host.replaceChildren();
        const boxes = plans.map(() => host.appendChild(document.createElement("div")));
        out.cssFirst.push(cssLayout(plans, boxes)[0]);
        out.cssResize.push(cssLayout(again, boxes)[0]);
      }
      return { ...Object.fromEntries(Object.entries(out).map(([k, v]) => [k, median(v)])), shaped };
    },
    { bubbles: pageBubbles(), runs },
  );
  const f = (ms) => `${ms.toFixed(2)} ms`;
  console.log(`15-bubble page (${result.shaped} set as shaped lines, ${15 - result.shaped} in boxes), median of ${runs}:`);
  console.log(`  first layout   ${f(result.first)}   browser ${f(result.cssFirst)}   ratio ${(result.first / result.cssFirst).toFixed(2)}×`);
  console.log(`  after a resize ${f(result.resize)}   browser ${f(result.cssResize)}   ratio ${(result.resize / result.cssResize).toFixed(2)}×`);
  console.log("  aim: ≤ 3× the browser, and under 16 ms a page");
  await page.close();
} finally {
  await browser.close();
  await server.stop();
}
