// From a page in headless Chromium: the time from opening the Flows screen
// to its canvas of a stored 200-node flow being interactive (every node
// drawn, measured and shown, and the view fitted). Median of the runs.
//   VARNEL_EXE=build/app/varnel node bench/flow_canvas.mjs [runs]
import { launchBrowser, startServer } from "../e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 5);
const N = 200;

function bigFlow() {
  const types = ["metadata", "count_gt", "wait", "organize", "repeat", "rename", "dedup", "move"];
  const nodes = [{ id: "start", type: "flowNode", position: { x: 80, y: 32 }, data: { blockType: "start", group: "trigger", params: {} } }];
  const edges = [];
  for (let i = 0; i < N - 1; i++) {
    const type = types[i % types.length];
    const group = type === "count_gt" ? "condition" : type === "wait" || type === "repeat" ? "control" : "action";
    nodes.push({ id: `n${i}`, type: "flowNode", position: { x: 80 + (i % 10) * 230, y: 150 + Math.floor(i / 10) * 120 }, data: { blockType: type, group, params: {} } });
    const prev = nodes[nodes.length - 2];
    const handle = prev.data.group === "condition" ? "true" : prev.data.blockType === "repeat" ? "loop" : null;
    edges.push({ id: `e${i}`, source: prev.id, target: `n${i}`, sourceHandle: handle });
  }
  return { id: "flow_big", name: "Big", enabled: true, triggers: [{ type: "manual" }], graph: { nodes, edges }, targets: [], betweenSeriesWaitSec: 0 };
}

const server = await startServer();
const browser = await launchBrowser();
const times = [];
try {
  for (let run = 1; run <= runs; run++) {
    const page = await browser.newPage({ viewport: { width: 1500, height: 1000 } });
    await page.addInitScript((flows) => {
      localStorage.setItem("varnel.flows", flows);
      localStorage.setItem("varnel.onboarding.done", "1");
    }, JSON.stringify([bigFlow()]));
    await page.goto(server.url);
    await page.waitForFunction(() => !!window.__varnelShell);
    const ms = await page.evaluate(async (count) => {
      const t0 = performance.now();
      window.__varnelShell.shell().navigate("flows");
      await new Promise((resolve) => {
        const check = () => {
          const nodes = document.querySelectorAll(".react-flow__node");
          const shown = nodes.length === count && [...nodes].every((n) => getComputedStyle(n).visibility !== "hidden");
          const fitted = document.querySelector(".react-flow__viewport")?.style.transform.includes("scale");
          if (shown && fitted) resolve();
          else requestAnimationFrame(check);
        };
        check();
      });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return performance.now() - t0;
    }, N);
    times.push(ms);
    console.log(`run ${run}: ${Math.round(ms)} ms`);
    await page.close();
  }
} finally {
  await browser.close();
  await server.stop();
}
times.sort((a, b) => a - b);
console.log(`median: ${Math.round(times[Math.floor(times.length / 2)])} ms to an interactive canvas of ${N} nodes`);
