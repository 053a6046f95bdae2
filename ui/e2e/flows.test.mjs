// The Flows screen through the real program: a template run on a generated
// series (duplicates deleted, volumes and metadata.json written on disk),
// editing the canvas, the series picker, the run panel and the narrow
// layouts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "./harness.mjs";
import { recordCommands, seedStorage } from "./fakes.mjs";
import { seriesWithRepeatedPage } from "./images.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, lib, work;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-flows-"));
  lib = join(work, "lib");
  // Two series of three chapters, each chapter ending on the same credits page.
  for (const name of ["Tidy Town", "Second Street"]) seriesWithRepeatedPage(work, lib, name, 3, 2);
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const shot = (page, name) => (SHOTS ? page.screenshot({ path: join(SHOTS, `${name}.png`) }) : null);

async function open({ stored = {}, fakes = {}, viewport = { width: 1500, height: 1000 } } = {}) {
  const page = await browser.newPage({ viewport });
  page.setDefaultTimeout(10000);
  const calls = await recordCommands(page, fakes);
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1", ...stored });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.library.entries().length >= 2, null, { timeout: 20000 });
  await page.evaluate(() => window.__varnelShell.shell().navigate("flows"));
  await page.getByRole("heading", { name: /Flows/ }).waitFor();
  return { page, calls };
}

const storedFlows = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("varnel.flows") ?? "[]"));
const logText = (page) => page.locator(".fl-log").innerText();

test("Tidy existing series from the empty state cleans a series on disk", async () => {
  const { page } = await open();
  await page.getByText("Automate your library").waitFor();
  assert.equal(await page.getByRole("button", { name: "Use this template" }).count(), 4);
  await shot(page, "flows-empty");
  await page.locator(".fl-template-card", { hasText: "Tidy existing series" }).getByRole("button", { name: "Use this template" }).click();

  const [flow] = await storedFlows(page);
  assert.equal(flow.name, "Tidy existing series");
  assert.deepEqual(
    flow.graph.nodes.map((n) => [n.data.blockType, n.position.x, n.position.y]),
    [["start", 80, 32], ["folder_exists", 80, 150], ["dedup", 80, 270], ["organize", 80, 390], ["metadata", 80, 510]],
  );
  assert.equal(await page.locator(".react-flow__node").count(), 5);
  assert.equal(await page.locator(".fl-ready").innerText(), "Add at least one series to run this flow.");
  assert.ok(await page.getByRole("button", { name: "Run on 1st series" }).isDisabled());

  await page.locator(".fl-inspector").getByRole("button", { name: "Add", exact: true }).click();
  const picker = page.getByRole("dialog", { name: "Add series" });
  await picker.getByRole("button", { name: /Tidy Town/ }).click();
  assert.equal(await page.locator(".fl-ready").innerText(), "Runs 4 nodes on 1 series.");
  await page.getByRole("button", { name: "Run on 1st series" }).click();
  await page.locator(".fl-run-status", { hasText: "Completed" }).waitFor({ timeout: 60000 });
  await shot(page, "flows-tidy-done");

  const log = await logText(page);
  for (const line of [
    "▶ Tidy Town",
    "✓ Series is on disk → true",
    "✓ Remove / find duplicates — 2 exact copy page(s) deleted",
    "✓ Name / pack volumes — 1 volume(s) organized",
    "✓ Save metadata — metadata.json saved",
    "✔ Series completed",
  ])
    assert.ok(log.includes(line), `log has "${line}":\n${log}`);
  const series = join(lib, "Tidy Town");
  assert.ok(!existsSync(join(series, "Chapter 2", "03.jpg")) || !existsSync(join(series, "Chapter 3", "03.jpg")));
  const volumes = readdirSync(join(series, "volumes cbz"));
  assert.equal(volumes.length, 1);
  const meta = JSON.parse(readFileSync(join(series, "metadata.json"), "utf8"));
  assert.deepEqual(Object.keys(meta), ["title", "author", "description", "genres", "status", "chapters", "volumes", "coverImage", "source", "savedAt"]);
  assert.equal(meta.title, "Tidy Town");
  assert.equal(meta.source, "varnel-catalog");
  execFileSync("python3", ["-m", "json.tool", join(series, "metadata.json")]);
  await page.locator(".fl-run-buttons").getByRole("button", { name: "Close" }).click();
  assert.equal(await page.locator(".fl-run").count(), 0);
  await page.close();
});

test("editing the canvas: add, connect, wire, Start stays, delete and Undo", async () => {
  const { page } = await open();
  await page.getByRole("button", { name: "New flow" }).first().click();
  assert.equal((await storedFlows(page))[0].name, "Flow 1");
  assert.equal(await page.locator(".fl-ready").innerText(), "Add a node to the canvas to run this flow.");
  await page.getByRole("button", { name: "Add node" }).click();
  const palette = page.getByRole("dialog", { name: "Add a node" });
  assert.equal(await palette.getByRole("button").first().evaluate((b) => b === document.activeElement), true);
  await palette.getByRole("button", { name: "Save metadata" }).click();
  await page.getByRole("button", { name: "Add node" }).click();
  await page.getByRole("dialog", { name: "Add a node" }).getByRole("button", { name: "Wait", exact: true }).click();
  let [flow] = await storedFlows(page);
  assert.deepEqual(
    flow.graph.nodes.map((n) => [n.data.blockType, n.position.x, n.position.y]),
    [["start", 60, 40], ["metadata", 330, 146], ["wait", 360, 172]],
  );
  const [, meta, wait] = flow.graph.nodes;
  // the new node is selected: its inspector shows
  await page.locator(".fl-inspector h3", { hasText: "Wait" }).waitFor();
  // the view was fitted to Start alone; fit it to all three
  await page.locator(".react-flow__controls-fitview").click();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

  // drag from Start's output to the metadata node's input
  const from = await page.locator(`[data-testid=node-start] .react-flow__handle.source`).boundingBox();
  const to = await page.locator(`[data-testid=node-${meta.id}] .react-flow__handle.target`).boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 });
  await page.mouse.up();
  [flow] = await storedFlows(page);
  assert.deepEqual(flow.graph.edges.map((e) => [e.source, e.target, e.sourceHandle ?? null]), [["start", meta.id, null]]);
  assert.match(flow.graph.edges[0].id, /^eg_\d+_[0-9a-z]{4}$/);
  await page.locator('[aria-label="Start to Save metadata"]').waitFor({ state: "attached" });

  // the "Then" selector replaces the metadata node's output
  await page.locator(`[data-testid=node-${meta.id}]`).click();
  await page.getByRole("combobox", { name: "Next step" }).selectOption(wait.id);
  await page.getByRole("combobox", { name: "Next step" }).selectOption("");
  await page.getByRole("combobox", { name: "Next step" }).selectOption(wait.id);
  [flow] = await storedFlows(page);
  assert.deepEqual(flow.graph.edges.map((e) => [e.source, e.target]), [["start", meta.id], [meta.id, wait.id]]);

  // Start cannot be deleted
  await page.locator("[data-testid=node-start]").click();
  await page.keyboard.press("Delete");
  await page.keyboard.press("Backspace");
  assert.ok((await storedFlows(page))[0].graph.nodes.some((n) => n.id === "start"));
  assert.equal(await page.locator("[data-testid=node-start] .react-flow__handle.target").count(), 0);

  // deleting the metadata node takes its edges; Undo brings all back
  await page.locator(`[data-testid=node-${meta.id}]`).click();
  await page.locator(".fl-inspector").getByRole("button", { name: "Delete node" }).click();
  [flow] = await storedFlows(page);
  assert.deepEqual([flow.graph.nodes.length, flow.graph.edges.length], [2, 0]);
  await page.getByText("Deleted “Save metadata”.").waitFor();
  await page.getByRole("button", { name: "Undo" }).click();
  [flow] = await storedFlows(page);
  assert.deepEqual(flow.graph.edges.map((e) => [e.source, e.target]), [["start", meta.id], [meta.id, wait.id]]);
  assert.equal(await page.locator(".react-flow__node").count(), 3);
  await shot(page, "flows-canvas");
  await page.close();
});

test("series picker: at most 40, library first, Added marked, no match", async () => {
  const catalog = Array.from({ length: 60 }, (_, i) => ({ id: `c${i}`, title: `Catalog Series ${i}` }));
  catalog.push({ id: "tt", title: "TIDY town" });
  const { page } = await open({ stored: { "varnel.catalog": JSON.stringify(catalog) } });
  await page.getByRole("button", { name: "New flow" }).first().click();
  await page.locator(".fl-inspector").getByRole("button", { name: "Add", exact: true }).click();
  let picker = page.getByRole("dialog", { name: "Add series" });
  assert.equal(await picker.locator("li").count(), 40);
  const rows = await picker.locator("li").allInnerTexts();
  assert.match(rows[0], /In library/);
  assert.ok(!rows.some((r) => /TIDY town/.test(r)), "a catalog entry of a library series is left out");
  await picker.getByRole("button", { name: /Tidy Town/ }).click();
  await page.locator(".fl-inspector").getByRole("button", { name: "Add", exact: true }).click();
  picker = page.getByRole("dialog", { name: "Add series" });
  await picker.getByPlaceholder("Search series…").fill("tidy-town");
  assert.equal(await picker.locator("li").count(), 1);
  assert.ok(await picker.getByRole("button", { name: /Tidy Town/ }).isDisabled());
  assert.match(await picker.locator("li").innerText(), /Added/);
  await picker.getByPlaceholder("Search series…").fill("zzz");
  await picker.getByText("No series match “zzz”.").waitFor();
  await page.keyboard.press("Escape");
  assert.equal(await page.getByRole("dialog", { name: "Add series" }).count(), 0);
  await page.close();
});

test("run bar and run panel: pause, resume, stop and close", async () => {
  const flow = {
    id: "flow_1_0",
    name: "Slow",
    enabled: true,
    triggers: [{ type: "manual" }],
    graph: {
      nodes: [
        { id: "start", type: "flowNode", position: { x: 60, y: 40 }, data: { blockType: "start", group: "trigger", params: {} } },
        { id: "w", type: "flowNode", position: { x: 60, y: 160 }, data: { blockType: "wait", group: "control", params: { seconds: 600 } } },
      ],
      edges: [{ id: "e", source: "start", target: "w", sourceHandle: null }],
    },
    targets: [
      { title: "Tidy Town", catalogId: null, path: join(lib, "Tidy Town") },
      { title: "Second Street", catalogId: null, path: join(lib, "Second Street") },
    ],
    betweenSeriesWaitSec: 0,
  };
  const { page, calls } = await open({ stored: { "varnel.flows": JSON.stringify([flow]) } });
  assert.equal(await page.locator(".fl-ready").innerText(), "Runs 1 node on 2 series.");
  await page.getByRole("button", { name: "Start automatic on all" }).click();
  await page.locator(".fl-run-status", { hasText: "Series 1/2 · Tidy Town" }).waitFor();
  await page.locator(".fl-progress", { hasText: "Waiting 600s…" }).waitFor();
  assert.equal(await page.locator(".fl-ready").innerText(), "A flow is already running.");
  assert.ok(await page.getByRole("button", { name: "Run on 1st series" }).isDisabled());
  // the rail marks Flows (or the drawer that holds it) busy
  await page.locator(".rail-dot.running").first().waitFor();
  await shot(page, "flows-running");
  await page.getByRole("button", { name: "Pause" }).click();
  await page.locator(".fl-run-status", { hasText: "Paused" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Resume" }).count(), 1);
  assert.equal(await page.getByRole("button", { name: "Pause" }).count(), 0);
  await page.getByRole("button", { name: "Resume" }).click();
  await page.locator(".fl-run-status", { hasText: "Series 2/2 · Second Street" }).waitFor();
  await page.getByRole("button", { name: "Stop" }).click();
  await page.locator(".fl-run-status", { hasText: "Stopped" }).waitFor();
  assert.ok(calls.some((c) => c.name === "suwayomi_cancel_download"));
  const log = await logText(page);
  assert.ok(log.includes("✓ Wait 600s") && log.includes("■ Flow stopped"), log);
  assert.deepEqual(await page.locator(".fl-run-buttons button").allInnerTexts(), ["Close"]);
  await page.close();
});

test("the layouts at 1040 and 720 px", async () => {
  const stored = { "varnel.flows": JSON.stringify([{ id: "f", name: "Narrow" }]) };
  for (const [width, stacked] of [
    [1040, "inspector"],
    [720, "all"],
  ]) {
    const { page } = await open({ stored, viewport: { width, height: 1100 } });
    await page.locator(".fl-inspector").waitFor();
    const pane = await page.locator(".flows-screen").boundingBox();
    const list = await page.locator(".fl-list").boundingBox();
    const canvas = await page.locator(".fl-canvas-pane").boundingBox();
    const inspector = await page.locator(".fl-inspector").boundingBox();
    assert.ok(inspector.y >= canvas.y + canvas.height - 1, `inspector below the canvas at ${pane.width}px`);
    if (stacked === "inspector") {
      assert.ok(Math.abs(list.width - 216) < 1, `list is ${list.width}px`);
      assert.ok(canvas.x > list.x + list.width - 1);
    } else {
      assert.ok(canvas.y >= list.y + list.height - 1, "canvas below the list");
      assert.ok(list.height <= 220.5);
    }
    await shot(page, `flows-${width}`);
    await page.close();
  }
});

// The margins between the canvas and the bounding box of its node cards.
const margins = (page) =>
  page.evaluate(() => {
    const c = document.querySelector(".fl-canvas").getBoundingClientRect();
    const boxes = [...document.querySelectorAll(".react-flow__node")].map((e) => e.getBoundingClientRect());
    return {
      left: Math.min(...boxes.map((b) => b.left)) - c.left,
      right: c.right - Math.max(...boxes.map((b) => b.right)),
      top: Math.min(...boxes.map((b) => b.top)) - c.top,
      bottom: c.bottom - Math.max(...boxes.map((b) => b.bottom)),
    };
  });
const settle = (page) => page.waitForTimeout(400);

test("new nodes land in view, and the fitted graph stays centred when the canvas changes size", async () => {
  const { page } = await open({ viewport: { width: 1280, height: 800 } });
  await page.getByRole("button", { name: "New flow" }).first().click();
  for (let i = 0; i < 4; i++) {
    await page.getByRole("button", { name: "Add node" }).click();
    await page.getByRole("dialog", { name: "Add a node" }).getByRole("button", { name: "Wait", exact: true }).click();
    await settle(page);
    const m = await margins(page);
    assert.ok(Math.min(m.left, m.right, m.top, m.bottom) > 0, `node ${i + 1}: every card shows, ${JSON.stringify(m)}`);
  }
  await shot(page, "flows-added-in-view");
  await page.locator(".fl-list").getByRole("button", { name: /Full pipeline/ }).click();
  await settle(page);
  await page.setViewportSize({ width: 1500, height: 900 });
  await settle(page);
  const m = await margins(page);
  assert.ok(Math.abs(m.left - m.right) < 4 && Math.abs(m.top - m.bottom) < 4, `centred after the resize: ${JSON.stringify(m)}`);
  await shot(page, "flows-template-resized");
  await page.close();
});
