// Stored flows: the record with its graph, the block and trigger catalogues,
// default parameters, templates, identifiers, the title key, and the
// migration of older block and step lists that every read goes through.
import { readRaw, writeRaw } from "../model/settings";

export type BlockGroup = "action" | "condition" | "control";
export type Params = Record<string, unknown>;

export interface FlowNodeData {
  blockType: string;
  group: string;
  params: Params;
  [key: string]: unknown;
}
export interface FlowNode {
  id: string;
  type: "flowNode";
  position: { x: number; y: number };
  data: FlowNodeData;
  [key: string]: unknown;
}
export interface FlowEdge {
  id: string;
  source: string;
  target: string;
  sourceHandle?: string | null;
  [key: string]: unknown;
}
export interface FlowGraph {
  nodes: FlowNode[];
  edges: FlowEdge[];
}
export interface FlowTrigger {
  type: string;
  time?: string;
  flowId?: string;
}
export interface FlowTarget {
  title: string;
  catalogId: string | null;
  path: string;
}
export interface Block {
  id: string;
  group: string;
  type: string;
  params: Params;
  children?: Block[];
}
export interface Flow {
  id: string;
  name: string;
  enabled: boolean;
  triggers: FlowTrigger[];
  graph: FlowGraph;
  targets: FlowTarget[];
  betweenSeriesWaitSec: number;
  maxTargets?: number;
  blocks?: Block[];
}

export interface CatalogBlock {
  group: BlockGroup;
  type: string;
  label: string;
  blurb: string;
  hasChildren?: boolean;
}

export const BLOCKS: CatalogBlock[] = [
  { group: "action", type: "download", label: "Download series", blurb: "Search the series in your Suwayomi sources and download the missing volumes." },
  { group: "action", type: "optimize", label: "Optimize (profile)", blurb: "Re-encode images with a saved Optimize profile." },
  { group: "action", type: "dedup", label: "Remove / find duplicates", blurb: "Scan for duplicate pages; optionally delete the repeats (destructive)." },
  { group: "action", type: "organize", label: "Name / pack volumes", blurb: "Organize into volumes with a name template." },
  { group: "action", type: "create_cbz", label: "Create CBZ", blurb: "Pack the whole series into a single CBZ file." },
  { group: "action", type: "rename", label: "Rename folder", blurb: "Rename the series folder from a template ({title})." },
  { group: "action", type: "move", label: "Move to folder", blurb: "Move the series folder to another location." },
  { group: "action", type: "copy", label: "Copy to folder", blurb: "Copy the series folder to another location." },
  { group: "action", type: "metadata", label: "Save metadata", blurb: "Write a metadata.json in the series with the catalog data." },
  { group: "condition", type: "folder_exists", label: "Series is on disk", blurb: "Continue only if the series folder exists locally." },
  { group: "condition", type: "count_gt", label: "Chapters > X", blurb: "Continue only if the series has more than X chapters on disk." },
  { group: "condition", type: "size_gt", label: "Size > X MB", blurb: "Continue only if the series takes more than X MB." },
  { group: "condition", type: "space_lt", label: "Free space < X GB", blurb: "Continue only if the downloads disk has less than X GB free." },
  { group: "condition", type: "download_ok", label: "Download succeeded", blurb: "Continue only if the previous download step finished without error." },
  { group: "condition", type: "already_processed", label: "Series already processed", blurb: "Continue only if (or only if NOT) this series was already processed by a flow." },
  { group: "control", type: "wait", label: "Wait", blurb: "Pause the flow for a while before the next block." },
  { group: "control", type: "repeat", label: "Repeat X times", blurb: "Run the blocks inside X times.", hasChildren: true },
  { group: "control", type: "repeat_until", label: "Repeat until…", blurb: "Run the blocks inside until a condition is met.", hasChildren: true },
  { group: "control", type: "stop", label: "Stop flow", blurb: "End the flow entirely." },
];

const BY_TYPE = new Map(BLOCKS.map((b) => [b.type, b]));
export const blockInfo = (type: string): CatalogBlock | undefined => BY_TYPE.get(type);
export const blockLabel = (type: string): string => BY_TYPE.get(type)?.label ?? type;
export const blockGroup = (type: string): string => BY_TYPE.get(type)?.group ?? "action";
export const CONDITION_TYPES = BLOCKS.filter((b) => b.group === "condition").map((b) => b.type);

export function defaultParams(type: string): Params {
  switch (type) {
    case "optimize":
      return { profileId: "" };
    case "dedup":
      return { threshold: 5, exact: true, similar: true, del: false };
    case "organize":
      return { nameTemplate: "", format: "" };
    case "rename":
      return { template: "{title}" };
    case "move":
    case "copy":
      return { dest: "" };
    case "folder_exists":
    case "download_ok":
      return { onFail: "skip" };
    case "count_gt":
      return { value: 1, onFail: "skip" };
    case "size_gt":
      return { value: 100, onFail: "skip" };
    case "space_lt":
      return { value: 5, onFail: "skip" };
    case "already_processed":
      return { negate: true, onFail: "skip" };
    case "wait":
      return { seconds: 300 };
    case "repeat":
      return { times: 2 };
    case "repeat_until":
      return { test: "download_ok", value: 0 };
    default:
      return {};
  }
}

export const TRIGGERS: { type: string; label: string; ready: boolean }[] = [
  { type: "manual", label: "Manually", ready: true },
  { type: "auto", label: "When you press 'Start automatic'", ready: true },
  { type: "on_startup", label: "When Varnel starts", ready: true },
  { type: "at_time", label: "At a set time", ready: true },
  { type: "on_new_download", label: "When a new download appears", ready: true },
  { type: "after_flow", label: "After another flow finishes", ready: true },
];

// Identifiers: prefix, time in milliseconds and a counter of this load.
let idCounter = 0;
export function newId(prefix: "flow" | "blk" | "nd" | "eg"): string {
  return `${prefix}_${Date.now()}_${idCounter++}`;
}

// Lower case, NFKD without combining marks, then only a-z and 0-9.
export function titleKey(title: unknown): string {
  return String(title ?? "")
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]/g, "");
}

export function startNode(x = 60, y = 40): FlowNode {
  return { id: "start", type: "flowNode", position: { x, y }, data: { blockType: "start", group: "trigger", params: {} } };
}

export function newNode(type: string, position: { x: number; y: number }): FlowNode {
  if (type === "start") return startNode(position.x, position.y);
  return { id: newId("nd"), type: "flowNode", position, data: { blockType: type, group: blockGroup(type), params: defaultParams(type) } };
}

export function newBlock(type: string): Block {
  const b: Block = { id: newId("blk"), group: blockGroup(type), type, params: defaultParams(type) };
  if (type === "repeat" || type === "repeat_until") b.children = [];
  return b;
}

export function newFlow(name = "New flow"): Flow {
  return {
    id: newId("flow"),
    name,
    enabled: true,
    triggers: [{ type: "manual" }],
    graph: { nodes: [startNode()], edges: [] },
    targets: [],
    betweenSeriesWaitSec: 0,
  };
}

export const isCondition = (n: FlowNode | undefined): boolean =>
  !!n && (n.data.group === "condition" || blockInfo(n.data.blockType)?.group === "condition");

// Start at `start`, then one node per step `gap` apart, each wired from the
// one before (a condition's "true" output).
function chain(steps: { type: string; params: Params }[], start: { x: number; y: number }, first: number, gap: number): FlowGraph {
  const nodes: FlowNode[] = [startNode(start.x, start.y)];
  const edges: FlowEdge[] = [];
  steps.forEach((s, i) => {
    const node = newNode(s.type, { x: start.x, y: first + gap * i });
    node.data.params = { ...node.data.params, ...s.params };
    const prev = nodes[nodes.length - 1];
    edges.push({ id: newId("eg"), source: prev.id, target: node.id, sourceHandle: isCondition(prev) ? "true" : null });
    nodes.push(node);
  });
  return { nodes, edges };
}

// A log line may lead on: to a screen for review, or to the Undo of a page-editor backup.
export type LogLink = { kind: "view"; view: "duplicates"; label: string } | { kind: "undo"; undoId: string; label: string };

export interface Template {
  key: string;
  name: string;
  steps: string;
  description: string;
  build(): Flow;
}

function templateFlow(name: string, steps: { type: string; params?: Params }[], extra: Partial<Flow> = {}): Flow {
  return {
    ...newFlow(name),
    graph: chain(steps.map((s) => ({ type: s.type, params: s.params ?? {} })), { x: 80, y: 32 }, 150, 120),
    ...extra,
  };
}

export const TEMPLATES: Template[] = [
  {
    key: "download_organize",
    name: "Download & organize",
    steps: "Download → Name/pack volumes",
    description: "The basics: fetch the series from your sources, then pack the chapters into cleanly-named volumes.",
    build: () => templateFlow("Download & organize", [{ type: "download" }, { type: "organize" }]),
  },
  {
    key: "full_pipeline",
    name: "Full pipeline",
    steps: "Download → Optimize → Find duplicates → Name/pack volumes",
    description:
      "The whole treatment for new series: download, shrink the images with your Optimize profile, drop duplicate pages, then pack into volumes.",
    build: () => templateFlow("Full pipeline", [{ type: "download" }, { type: "optimize" }, { type: "dedup" }, { type: "organize" }]),
  },
  {
    key: "tidy_library",
    name: "Tidy existing series",
    steps: "If on disk → Remove exact copies → Name/pack volumes → Save metadata",
    description:
      "Clean up series you already downloaded: only runs if it's on disk, deletes pages that are exact copies (kept in the page editor's history for Undo; similar pages are only listed for review in Duplicates), repacks volumes and writes a metadata file. No downloading.",
    build: () =>
      templateFlow("Tidy existing series", [
        { type: "folder_exists" },
        { type: "dedup", params: { del: true } },
        { type: "organize" },
        { type: "metadata" },
      ]),
  },
  {
    key: "overnight",
    name: "Overnight batch",
    steps: "At 03:00 · Download → Optimize → Name/pack volumes",
    description:
      "Runs on its own at 3 AM: downloads, optimizes and organizes up to 5 series, waiting 5 min between each so your sources aren't hammered.",
    build: () =>
      templateFlow("Overnight batch", [{ type: "download" }, { type: "optimize" }, { type: "organize" }], {
        triggers: [{ type: "manual" }, { type: "at_time", time: "03:00" }],
        betweenSeriesWaitSec: 300,
        maxTargets: 5,
      }),
  },
];

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function stepToBlock(step: unknown): Block {
  const s = isObject(step) ? step : {};
  const id = typeof s.id === "string" && s.id ? s.id : newId("blk");
  if (s.type === "wait") return { id, group: "control", type: "wait", params: { seconds: s.seconds ?? 300 } };
  const params: Params = {};
  for (const [k, v] of Object.entries(s)) if (k !== "id" && k !== "type") params[k] = v;
  return { id, group: "action", type: String(s.type ?? ""), params };
}

function flatten(blocks: Block[]): Block[] {
  const out: Block[] = [];
  const visit = (list: unknown) => {
    if (!Array.isArray(list)) return;
    for (const b of list as Block[]) {
      if (!isObject(b)) continue;
      out.push(b);
      visit(b.children);
    }
  };
  visit(blocks);
  return out;
}

// The chain of an old block list: Start at (60, 40), blocks 100 apart.
export function chainFromBlocks(blocks: Block[]): FlowGraph {
  const nodes: FlowNode[] = [startNode()];
  const edges: FlowEdge[] = [];
  flatten(blocks).forEach((b, i) => {
    const type = String(b.type ?? "");
    const node: FlowNode = {
      id: newId("nd"),
      type: "flowNode",
      position: { x: 60, y: 140 + 100 * i },
      data: { blockType: type, group: blockGroup(type), params: isObject(b.params) ? { ...b.params } : {} },
    };
    const prev = nodes[nodes.length - 1];
    edges.push({ id: newId("eg"), source: prev.id, target: node.id, sourceHandle: isCondition(prev) ? "true" : null });
    nodes.push(node);
  });
  return { nodes, edges };
}

// One stored value read as a flow; a non-object is kept as it is.
export function migrateFlow(value: unknown): Flow {
  if (!isObject(value)) return value as unknown as Flow;
  const f: Record<string, unknown> = { ...value };
  const old: Block[] = Array.isArray(f.blocks) ? (f.blocks as Block[]) : Array.isArray(f.steps) ? (f.steps as unknown[]).map(stepToBlock) : [];
  delete f.steps;
  const graph = f.graph as Record<string, unknown> | undefined;
  if (!isObject(graph) || !Array.isArray(graph.nodes) || graph.nodes.length === 0)
    f.graph = old.length ? chainFromBlocks(old) : { nodes: [startNode()], edges: [] };
  else if (!Array.isArray(graph.edges)) f.graph = { ...graph, edges: [] };
  delete f.blocks;
  if (!Array.isArray(f.triggers) || f.triggers.length === 0) f.triggers = [{ type: "manual" }];
  if (!Array.isArray(f.targets)) f.targets = [];
  return f as unknown as Flow;
}

export const FLOWS_KEY = "varnel.flows";
export const PROFILES_KEY = "varnel.optimize.profiles";

function readList(key: string): unknown[] {
  try {
    const v = JSON.parse(readRaw(key) ?? "[]") as unknown;
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

export function readFlows(): Flow[] {
  return readList(FLOWS_KEY).map(migrateFlow);
}

export function writeFlows(flows: Flow[]): void {
  try {
    writeRaw(FLOWS_KEY, JSON.stringify(flows));
  } catch {
    // storage full or unavailable: the edit stays in memory
  }
}

export interface OptimizeProfile {
  id: string;
  name?: string;
  format?: string;
  width?: unknown;
  height?: unknown;
  quality?: unknown;
  grayscale?: boolean;
}

export function readOptimizeProfiles(): OptimizeProfile[] {
  return readList(PROFILES_KEY).filter(isObject) as unknown as OptimizeProfile[];
}

// Whether a flow has something to run besides its Start node.
export function hasBlocks(flow: Flow): boolean {
  return (flow.graph?.nodes ?? []).some((n) => n.id !== "start") || (Array.isArray(flow.blocks) && flow.blocks.length > 0);
}
