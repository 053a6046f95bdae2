// The Flows screen's rules: node titles and summaries, outputs, edge labels,
// readiness, and the edits the screen makes to a flow.
import type { FlowRun } from "./engine";
import { blockInfo, blockLabel, newFlow, newNode, titleKey, type Flow, type FlowEdge, type FlowGraph, type FlowNode, type FlowTarget, type FlowTrigger } from "./records";

export const nodeTitle = (n: FlowNode | undefined): string => (!n ? "" : n.id === "start" ? "Start" : blockLabel(n.data.blockType));

export function nodeSummary(n: FlowNode): string {
  const p = n.data.params ?? {};
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  switch (n.data.blockType) {
    case "wait":
      return `${Number(p.seconds) || 0}s`;
    case "optimize":
      return p.profileId ? "profile set" : "first profile";
    case "dedup":
      return p.del ? "delete dups" : "report only";
    case "organize":
      return str(p.nameTemplate) || "default name";
    case "rename":
      return str(p.template) || "{title}";
    case "move":
    case "copy":
      return str(p.dest) || "no destination";
    case "count_gt":
      return `chapters > ${p.value ?? ""}`;
    case "size_gt":
      return `> ${p.value ?? ""} MB`;
    case "space_lt":
      return `free < ${p.value ?? ""} GB`;
    case "already_processed":
      return p.negate ? "if NOT processed" : "if processed";
    case "repeat":
      return `× ${p.times ?? ""}`;
    case "repeat_until":
      return `until ${str(p.test) || "…"}`;
    default:
      return "";
  }
}

export const nodeKind = (n: FlowNode): "start" | "action" | "condition" | "control" =>
  n.id === "start" ? "start" : ((blockInfo(n.data.blockType)?.group ?? (n.data.group as "action")) || "action");

export interface Output {
  handle: string | null;
  label: string;
}
export function outputsOf(n: FlowNode): Output[] {
  if (nodeKind(n) === "condition")
    return [
      { handle: "true", label: "If true" },
      { handle: "false", label: "If false" },
    ];
  if (n.data.blockType === "repeat" || n.data.blockType === "repeat_until")
    return [
      { handle: "loop", label: "Loop body" },
      { handle: "done", label: "When done" },
    ];
  return [{ handle: null, label: "Next step" }];
}

export function edgeLabel(e: FlowEdge, nodes: FlowNode[]): string {
  const title = (id: string) => nodeTitle(nodes.find((n) => n.id === id)) || id;
  return e.sourceHandle ? `${title(e.source)} (${e.sourceHandle}) to ${title(e.target)}` : `${title(e.source)} to ${title(e.target)}`;
}

export const nodeCount = (f: Flow): number => f.graph.nodes.filter((n) => n.id !== "start").length;
export const nodesText = (n: number): string => `${n} ${n === 1 ? "node" : "nodes"}`;

export function readiness(f: Flow, busy: boolean): { ready: boolean; text: string } {
  const n = nodeCount(f);
  if (!n) return { ready: false, text: "Add a node to the canvas to run this flow." };
  if (!f.targets.length) return { ready: false, text: "Add at least one series to run this flow." };
  if (busy) return { ready: false, text: "A flow is already running." };
  return { ready: true, text: `Runs ${nodesText(n)} on ${f.targets.length} series.` };
}

export function edgeId(now = Date.now()): string {
  return `eg_${now}_${Math.random().toString(36).slice(2, 6).padEnd(4, "0")}`;
}

export function withGraph(f: Flow, graph: FlowGraph): Flow {
  return { ...f, graph };
}

export function addNode(f: Flow, type: string): { flow: Flow; node: FlowNode } {
  const count = f.graph.nodes.length;
  const node = newNode(type, { x: 300 + 30 * (count % 3), y: 120 + 26 * count });
  return { flow: withGraph(f, { ...f.graph, nodes: [...f.graph.nodes, node] }), node };
}

// A node card's size on the canvas, before it is measured.
export const NODE_BOX = { width: 190, height: 64 };

export type Viewport = { x: number; y: number; zoom: number };

// Whether the card of a node at `at` (canvas coordinates, NODE_BOX large)
// shows in a view of `size` pixels at `vp`, with `margin` pixels to spare.
export function showsInView(vp: Viewport, size: { width: number; height: number }, at: { x: number; y: number }, margin = 24): boolean {
  const m = margin / vp.zoom;
  const left = -vp.x / vp.zoom;
  const top = -vp.y / vp.zoom;
  return at.x >= left + m && at.y >= top + m && at.x + NODE_BOX.width <= left + size.width / vp.zoom - m && at.y + NODE_BOX.height <= top + size.height / vp.zoom - m;
}

export function deleteNode(f: Flow, id: string): Flow {
  if (id === "start") return f;
  return withGraph(f, {
    nodes: f.graph.nodes.filter((n) => n.id !== id),
    edges: f.graph.edges.filter((e) => e.source !== id && e.target !== id),
  });
}

// Replaces whatever leaves that output with one edge to `target` (none
// leaves it unwired).
export function wireOutput(f: Flow, source: string, handle: string | null, target: string | null): Flow {
  const edges = f.graph.edges.filter((e) => !(e.source === source && (e.sourceHandle ?? null) === handle));
  if (target) edges.push({ id: edgeId(), source, target, sourceHandle: handle });
  return withGraph(f, { ...f.graph, edges });
}

export const wiredTo = (f: Flow, source: string, handle: string | null): string =>
  f.graph.edges.find((e) => e.source === source && (e.sourceHandle ?? null) === handle)?.target ?? "";

export function setParam(f: Flow, id: string, patch: Record<string, unknown>): Flow {
  return withGraph(f, {
    ...f.graph,
    nodes: f.graph.nodes.map((n) => (n.id === id ? { ...n, data: { ...n.data, params: { ...n.data.params, ...patch } } } : n)),
  });
}

export function addTarget(f: Flow, t: FlowTarget): Flow {
  const key = titleKey(t.title);
  if (f.targets.some((x) => titleKey(x.title) === key)) return f;
  return { ...f, targets: [...f.targets, { title: t.title, catalogId: t.catalogId ?? null, path: t.path ?? "" }] };
}

export const removeTarget = (f: Flow, title: string): Flow => ({ ...f, targets: f.targets.filter((t) => t.title !== title) });

export function toggleTrigger(f: Flow, type: string): Flow {
  const has = f.triggers.some((t) => t.type === type);
  return { ...f, triggers: has ? f.triggers.filter((t) => t.type !== type) : [...f.triggers, { type }] };
}

export function setTriggerField(f: Flow, type: string, patch: Partial<FlowTrigger>): Flow {
  return { ...f, triggers: f.triggers.map((t) => (t.type === type ? { ...t, ...patch } : t)) };
}

export const namedFlow = (count: number): Flow => newFlow(`Flow ${count + 1}`);

export function duplicateFlow(f: Flow, now = Date.now()): Flow {
  return { ...structuredClone(f), id: `flow_${now}`, name: `${f.name} (copy)` };
}

export interface Candidate {
  title: string;
  catalogId: string | null;
  path: string;
  source: "In library" | "Catalog";
  added: boolean;
}

export function seriesCandidates(
  library: { title: string; path: string; catalogId?: string | null }[],
  catalog: { id?: unknown; title?: string }[],
  query: string,
  targets: FlowTarget[],
): Candidate[] {
  const taken = new Set(targets.map((t) => titleKey(t.title)));
  const inLibrary = new Set(library.map((s) => titleKey(s.title)));
  const all: Candidate[] = [
    ...library.map((s) => ({ title: s.title, catalogId: s.catalogId ?? null, path: s.path, source: "In library" as const, added: false })),
    ...catalog
      .filter((e) => typeof e.title === "string" && !inLibrary.has(titleKey(e.title)))
      .map((e) => ({ title: e.title as string, catalogId: e.id === undefined || e.id === null ? null : String(e.id), path: "", source: "Catalog" as const, added: false })),
  ];
  const q = titleKey(query);
  return all
    .filter((c) => !q || titleKey(c.title).includes(q))
    .slice(0, 40)
    .map((c) => ({ ...c, added: taken.has(titleKey(c.title)) }));
}

// A finished run in which every series failed.
export const runFailed = (run: FlowRun): boolean => run.status === "done" && run.targets.length > 0 && (run.failures ?? 0) >= run.targets.length;

export function runStatusText(run: FlowRun): string {
  if (runFailed(run)) return "Failed";
  if (run.status === "done") return "Completed";
  if (run.status === "stopped") return "Stopped";
  if (run.status === "paused") return "Paused";
  const n = run.targets.length;
  const i = Math.min(run.targetIndex + 1, n);
  const title = run.targets[run.targetIndex]?.title;
  return `Series ${i}/${n}${title ? ` · ${title}` : ""}`;
}

export function progressPercent(run: FlowRun): number | null {
  const p = run.progress;
  return p && p.total > 0 ? Math.round((p.done / p.total) * 100) : null;
}

export function profileLabel(p: { name?: string; format?: string; quality?: unknown; grayscale?: boolean }): string {
  if (p.name) return p.name;
  return `${(p.format || "webp").toUpperCase()} · q${p.quality ?? 80}${p.grayscale ? " · gray" : ""}`;
}
