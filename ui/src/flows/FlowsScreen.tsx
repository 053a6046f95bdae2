// The Flows screen: the list of flows, the canvas of the selected flow, its
// inspector (node options and wiring, or the flow's series, triggers and run
// bar) and the current run. Every edit is written to storage at once.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  applyEdgeChanges,
  applyNodeChanges,
  Background,
  BackgroundVariant,
  Controls,
  ReactFlow,
  type Connection,
  type Edge,
  type EdgeChange,
  type Node,
  type NodeChange,
  type ReactFlowInstance,
} from "@xyflow/react";
import "@xyflow/react/dist/style.css";
import { ArrowLeft, Plus, X } from "lucide-react";
import { PageHeader } from "../components/PageHeader";
import { useShell, type ScreenProps } from "../model/context";
import { useLibraryList } from "../model/library";
import { undoPageEdit } from "../jobs";
import { catalogEntries, organizeTemplate } from "../organize";
import { FlowNodeCard, KindIcon } from "./FlowNode";
import {
  addNode,
  addTarget,
  deleteNode,
  duplicateFlow,
  edgeId,
  edgeLabel,
  namedFlow,
  nodeCount,
  nodesText,
  nodeSummary,
  nodeTitle,
  outputsOf,
  profileLabel,
  progressPercent,
  readiness,
  removeTarget,
  runFailed,
  runStatusText,
  seriesCandidates,
  setParam,
  setTriggerField,
  showsInView,
  toggleTrigger,
  wiredTo,
  wireOutput,
  withGraph,
} from "./logic";
import { BLOCKS, blockInfo, CONDITION_TYPES, readFlows, readOptimizeProfiles, TEMPLATES, TRIGGERS, writeFlows, type Flow, type FlowEdge, type FlowNode, type LogLink } from "./records";
import { flowEngine, useFlowRun } from "./root";
import type { FlowEngine, FlowRun } from "./engine";
import "./flows.css";

const NODE_TYPES = { flowNode: FlowNodeCard };
const FIT = { padding: 0.25, minZoom: 0.2, maxZoom: 1.1 };
const GROUP_NAME: Record<string, string> = { action: "Action", condition: "Condition", control: "Control" };
const SUBTITLE =
  "Wire up Action, Condition and Control nodes from Start, pick series and a trigger. Flows keep running while Varnel is minimized to the tray.";

function darkScheme(): boolean {
  if (typeof document === "undefined") return true;
  return getComputedStyle(document.documentElement).colorScheme.includes("dark");
}

function NumberField({ value, onChange, min = 0, max, label }: { value: unknown; onChange(n: number): void; min?: number; max?: number; label: string }) {
  return (
    <input
      className="fl-num"
      type="number"
      aria-label={label}
      min={min}
      max={max}
      value={value === undefined || value === null ? "" : String(value)}
      onChange={(e) => onChange(e.target.value === "" ? 0 : Number(e.target.value))}
    />
  );
}

function OnFail({ node, set }: { node: FlowNode; set(p: Record<string, unknown>): void }) {
  return (
    <label className="fl-field">
      <span>When the test fails</span>
      <select value={node.data.params.onFail === "stop" ? "stop" : "skip"} onChange={(e) => set({ onFail: e.target.value })}>
        <option value="skip">Skip this series</option>
        <option value="stop">Stop the flow</option>
      </select>
    </label>
  );
}

function NodeOptions({ node, set, defaultTemplate }: { node: FlowNode; set(p: Record<string, unknown>): void; defaultTemplate: string }) {
  const p = node.data.params;
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  switch (node.data.blockType) {
    case "optimize": {
      const profiles = readOptimizeProfiles();
      if (!profiles.length) return <p className="fl-note">No profiles yet. Save one in Optimize first.</p>;
      return (
        <label className="fl-field">
          <span>Profile</span>
          <select value={str(p.profileId)} onChange={(e) => set({ profileId: e.target.value })}>
            <option value="">First profile</option>
            {profiles.map((pr) => (
              <option key={pr.id} value={pr.id}>
                {profileLabel(pr)}
              </option>
            ))}
          </select>
        </label>
      );
    }
    case "dedup":
      return (
        <>
          <label className="fl-check">
            <input type="checkbox" checked={p.exact !== false} onChange={(e) => set({ exact: e.target.checked })} /> Exact matches
          </label>
          <label className="fl-check">
            <input type="checkbox" checked={p.similar !== false} onChange={(e) => set({ similar: e.target.checked })} /> Similar pages
          </label>
          <label className="fl-check">
            <input type="checkbox" checked={!!p.del} onChange={(e) => set({ del: e.target.checked })} /> Delete the duplicates, keeping one copy
          </label>
          {!!p.del && <p className="fl-note fl-danger">Deleted pages can&apos;t be recovered.</p>}
        </>
      );
    case "organize":
      return (
        <label className="fl-field">
          <span>Name template</span>
          <input value={str(p.nameTemplate)} placeholder={defaultTemplate || "Default template"} onChange={(e) => set({ nameTemplate: e.target.value })} />
        </label>
      );
    case "download":
      return <p className="fl-note">Downloads the missing volumes via Suwayomi.</p>;
    case "create_cbz":
      return <p className="fl-note">Packs the whole series into a single CBZ.</p>;
    case "metadata":
      return <p className="fl-note">Writes metadata.json from the catalog.</p>;
    case "rename":
      return (
        <label className="fl-field">
          <span>New name (use {"{title}"})</span>
          <input value={str(p.template)} placeholder="{title}" onChange={(e) => set({ template: e.target.value })} />
        </label>
      );
    case "move":
    case "copy":
      return (
        <label className="fl-field">
          <span>Destination folder</span>
          <input value={str(p.dest)} placeholder="/path/to/destination" onChange={(e) => set({ dest: e.target.value })} />
        </label>
      );
    case "folder_exists":
    case "download_ok":
      return <OnFail node={node} set={set} />;
    case "count_gt":
    case "size_gt":
    case "space_lt": {
      const [before, after] =
        node.data.blockType === "count_gt" ? ["More than", "chapters"] : node.data.blockType === "size_gt" ? ["Bigger than", "MB"] : ["Less than", "GB free"];
      return (
        <>
          <div className="fl-inline">
            <span>{before}</span>
            <NumberField label={before} value={p.value} onChange={(value) => set({ value })} />
            <span>{after}</span>
          </div>
          <OnFail node={node} set={set} />
        </>
      );
    }
    case "already_processed":
      return (
        <>
          <label className="fl-field">
            <span>Run when</span>
            <select value={p.negate ? "not" : "done"} onChange={(e) => set({ negate: e.target.value === "not" })}>
              <option value="not">Only if NOT processed</option>
              <option value="done">Only if already processed</option>
            </select>
          </label>
          <OnFail node={node} set={set} />
        </>
      );
    case "wait": {
      const seconds = Number(p.seconds) || 0;
      return (
        <>
          <div className="fl-inline">
            <NumberField label="seconds" value={p.seconds} onChange={(v) => set({ seconds: v })} />
            <span>seconds</span>
          </div>
          <div className="fl-quick">
            {[
              ["5 min", 300],
              ["30 min", 1800],
              ["1 hour", 3600],
            ].map(([label, s]) => (
              <button key={label} type="button" aria-pressed={seconds === s} onClick={() => set({ seconds: s })}>
                {label}
              </button>
            ))}
          </div>
        </>
      );
    }
    case "repeat":
      return (
        <>
          <div className="fl-inline">
            <NumberField label="times" min={1} max={1000} value={p.times ?? 2} onChange={(v) => set({ times: v })} />
            <span>times</span>
          </div>
          <p className="fl-note">
            Wire the <b className="fl-k-loop">loop</b> output through the body and back to this node; <b className="fl-k-done">done</b> continues after.
          </p>
        </>
      );
    case "repeat_until":
      return (
        <>
          <label className="fl-field">
            <span>Repeat until</span>
            <select value={str(p.test) || "download_ok"} onChange={(e) => set({ test: e.target.value })}>
              {CONDITION_TYPES.map((t) => (
                <option key={t} value={t}>
                  {blockInfo(t)?.label}
                </option>
              ))}
            </select>
          </label>
          <p className="fl-note">
            Runs the <b className="fl-k-loop">loop</b> body (wire it back here) until the test is true, then <b className="fl-k-done">done</b>.
          </p>
        </>
      );
    default:
      return <p className="fl-note">This node has no options.</p>;
  }
}

function Wiring({ flow, node, handle, label, onWire }: { flow: Flow; node: FlowNode; handle: string | null; label: string; onWire(target: string | null): void }) {
  const others = flow.graph.nodes.filter((n) => n.id !== "start" && n.id !== node.id);
  return (
    <label className="fl-field">
      <span>{label}</span>
      <select aria-label={label} value={wiredTo(flow, node.id, handle)} onChange={(e) => onWire(e.target.value || null)}>
        <option value="">Nothing (ends here)</option>
        {others.map((n) => {
          const s = nodeSummary(n);
          return (
            <option key={n.id} value={n.id}>
              {nodeTitle(n)}
              {s ? ` · ${s}` : ""}
            </option>
          );
        })}
      </select>
    </label>
  );
}

function SeriesPickerDialog({ flow, onPick, onClose }: { flow: Flow; onPick(c: { title: string; catalogId: string | null; path: string }): void; onClose(): void }) {
  const library = useLibraryList();
  const [query, setQuery] = useState("");
  const list = useMemo(
    () =>
      seriesCandidates(
        library.map((s) => ({ title: s.title, path: s.path, catalogId: (s as { catalogId?: string | null }).catalogId ?? null })),
        catalogEntries(),
        query,
        flow.targets,
      ),
    [library, query, flow.targets],
  );
  return (
    <div className="fl-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="fl-picker" role="dialog" aria-label="Add series" onKeyDown={(e) => e.key === "Escape" && onClose()}>
        <div className="fl-picker-head">
          <strong>Add series</strong>
          <button type="button" className="fl-icon-btn" aria-label="Close" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <input autoFocus className="fl-search" placeholder="Search series…" aria-label="Search series…" value={query} onChange={(e) => setQuery(e.target.value)} />
        <ul className="fl-picker-list">
          {list.map((c) => (
            <li key={`${c.source}:${c.title}:${c.path}`}>
              <button type="button" disabled={c.added} onClick={() => onPick(c)}>
                <span className="fl-picker-title">{c.title}</span>
                <span className="fl-picker-tag">{c.added ? "Added" : c.source}</span>
              </button>
            </li>
          ))}
        </ul>
        {!list.length && <p className="fl-note">No series match “{query}”.</p>}
      </div>
    </div>
  );
}

function Palette({ onPick, onClose }: { onPick(type: string): void; onClose(): void }) {
  const groups: [string, string][] = [
    ["action", "Actions"],
    ["condition", "Conditions"],
    ["control", "Controls"],
  ];
  return (
    <div className="fl-palette" role="dialog" aria-label="Add a node" onKeyDown={(e) => e.key === "Escape" && onClose()}>
      <div className="fl-palette-head">Add a node</div>
      {groups.map(([g, name]) => (
        <div key={g} className="fl-palette-group">
          <div className="fl-palette-name">{name}</div>
          {BLOCKS.filter((b) => b.group === g).map((b, i) => (
            <button key={b.type} type="button" title={b.blurb} autoFocus={g === "action" && i === 0} onClick={() => onPick(b.type)}>
              <KindIcon type={b.type} /> {b.label}
            </button>
          ))}
        </div>
      ))}
    </div>
  );
}

function LogLinkButton({ link }: { link: LogLink }) {
  const shell = useShell();
  const [done, setDone] = useState(false);
  const onClick = async () => {
    if (link.kind === "view") return shell.navigate(link.view);
    try {
      await undoPageEdit(link.undoId);
      setDone(true);
      shell.push("The deleted pages are back.", "success");
    } catch (err) {
      shell.push(String(err), "error", 6000);
    }
  };
  return (
    <button type="button" className="fl-log-link" disabled={done} onClick={() => void onClick()}>
      {done ? "Undone" : link.label}
    </button>
  );
}

function RunPanel({ run, engine }: { run: FlowRun; engine: FlowEngine }) {
  const logRef = useRef<HTMLOListElement>(null);
  const lines = run.log.length;
  const last = run.log[lines - 1]?.at;
  // the newest line stays in view
  useEffect(() => {
    const el = logRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [lines, last]);
  const pct = progressPercent(run);
  const active = run.status === "running" || run.status === "waiting" || run.status === "resuming";
  const dot = active ? "var(--accent)" : runFailed(run) || run.status === "stopped" ? "var(--danger)" : run.status === "done" ? "var(--green)" : "var(--dim)";
  const p = run.progress;
  return (
    <section className="fl-run" aria-label="Current run">
      <div className="fl-run-head">
        <span className="fl-run-dot" style={{ background: dot }} />
        <strong>{run.flowName}</strong>
        <span className="fl-run-status">{runStatusText(run)}</span>
        <span className="fl-run-buttons">
          {active && (
            <button type="button" onClick={() => engine.pause()}>
              Pause
            </button>
          )}
          {run.status === "paused" && (
            <button type="button" onClick={() => engine.resume()}>
              Resume
            </button>
          )}
          {(active || run.status === "paused") && (
            <button type="button" onClick={() => engine.stop()}>
              Stop
            </button>
          )}
          {(run.status === "done" || run.status === "stopped") && (
            <button type="button" onClick={() => engine.clearRun()}>
              Close
            </button>
          )}
        </span>
      </div>
      {p && (
        <div className="fl-progress">
          <span>{p.label || p.blockType}</span>
          {pct !== null && <span>{pct}%</span>}
          <div className={`fl-bar${pct === null ? " faded" : ""}`}>
            <div style={{ width: pct === null ? "100%" : `${pct}%` }} />
          </div>
        </div>
      )}
      <ol ref={logRef} className="fl-log" aria-live="polite">
        {run.log.slice(-100).map((l, i) => (
          <li key={`${l.at}-${i}`} className={`fl-log-${l.level}`}>
            {l.text}
            {l.link && <LogLinkButton link={l.link} />}
          </li>
        ))}
      </ol>
    </section>
  );
}

export default function FlowsScreen(_props: ScreenProps) {
  const shell = useShell();
  const engine = flowEngine();
  const run = useFlowRun();
  const busy = !!run && (run.status === "running" || run.status === "waiting" || run.status === "resuming");
  const [flows, setFlowsState] = useState<Flow[]>(readFlows);
  const flowsRef = useRef(flows);
  const [selectedId, setSelectedId] = useState<string | null>(() => flows[0]?.id ?? null);
  const [nodeId, setNodeId] = useState<string | null>(null);
  const [palette, setPalette] = useState(false);
  const [picker, setPicker] = useState(false);
  const [dark] = useState(darkScheme);

  const save = useCallback((next: Flow[]) => {
    flowsRef.current = next;
    setFlowsState(next);
    writeFlows(next);
  }, []);
  const flow = flows.find((f) => f.id === selectedId) ?? null;
  const edit = useCallback(
    (fn: (f: Flow) => Flow, id = selectedId) => {
      save(flowsRef.current.map((f) => (f.id === id ? fn(f) : f)));
    },
    [save, selectedId],
  );
  const select = (id: string | null) => {
    setSelectedId(id);
    setNodeId(null);
    setPalette(false);
  };
  const append = (f: Flow) => {
    save([...flowsRef.current, f]);
    select(f.id);
  };

  const removeNode = useCallback(
    (id: string) => {
      const before = flowsRef.current.find((f) => f.id === selectedId);
      const node = before?.graph.nodes.find((n) => n.id === id);
      if (!before || !node || id === "start") return;
      const graph = structuredClone(before.graph);
      edit((f) => deleteNode(f, id));
      setNodeId(null);
      shell.push(`Deleted “${nodeTitle(node)}”.`, "info", 6000, { label: "Undo", onClick: () => edit((f) => withGraph(f, graph), before.id) });
    },
    [edit, selectedId, shell],
  );

  // A new node that lands outside the view: the view fits the whole graph
  // again, never zooming in.
  const canvas = useRef<ReactFlowInstance | null>(null);
  const canvasRef = useRef<HTMLDivElement>(null);
  const showOnCanvas = (at: { x: number; y: number }) => {
    const view = canvas.current;
    const box = canvasRef.current;
    if (!view || !box) return;
    const vp = view.getViewport();
    if (!showsInView(vp, { width: box.clientWidth, height: box.clientHeight }, at)) void view.fitView({ ...FIT, maxZoom: Math.min(FIT.maxZoom, vp.zoom), duration: 200 });
  };
  // While the user has not moved the view, it stays fitted to the graph
  // when the canvas changes size (the window, the layout's breakpoints).
  const moved = useRef(false);
  const flowId = flow?.id;
  useEffect(() => {
    moved.current = false;
    const box = canvasRef.current;
    if (!box || !flowId) return;
    let size = "";
    const watch = new ResizeObserver(() => {
      const now = `${box.clientWidth}x${box.clientHeight}`;
      if (size && now !== size && !moved.current) void canvas.current?.fitView(FIT);
      size = now;
    });
    watch.observe(box);
    return () => watch.disconnect();
  }, [flowId]);

  const onNodesChange = useCallback(
    (changes: NodeChange[]) => {
      const kept: NodeChange[] = [];
      for (const c of changes) {
        if (c.type === "remove") {
          if (c.id !== "start") removeNode(c.id);
          continue;
        }
        if (c.type === "select" && c.selected) {
          setNodeId(c.id === "start" ? null : c.id);
          setPalette(false);
        }
        kept.push(c);
      }
      if (kept.length) edit((f) => withGraph(f, { ...f.graph, nodes: applyNodeChanges(kept, f.graph.nodes as unknown as Node[]) as unknown as FlowNode[] }));
    },
    [edit, removeNode],
  );
  const onEdgesChange = useCallback(
    (changes: EdgeChange[]) => edit((f) => withGraph(f, { ...f.graph, edges: applyEdgeChanges(changes, f.graph.edges as unknown as Edge[]) as unknown as FlowEdge[] })),
    [edit],
  );
  const onConnect = useCallback(
    (c: Connection) =>
      edit((f) => withGraph(f, { ...f.graph, edges: [...f.graph.edges, { id: edgeId(), source: c.source, target: c.target, sourceHandle: c.sourceHandle ?? null }] })),
    [edit],
  );

  const canvasNodes = useMemo(
    () => (flow?.graph.nodes ?? []).map((n) => ({ ...n, deletable: n.id !== "start", selected: n.id === nodeId }) as unknown as Node),
    [flow, nodeId],
  );
  const canvasEdges = useMemo(
    () => (flow?.graph.edges ?? []).map((e) => ({ ...e, ariaLabel: edgeLabel(e, flow?.graph.nodes ?? []) }) as unknown as Edge),
    [flow],
  );

  useEffect(() => {
    if (selectedId && !flows.some((f) => f.id === selectedId)) setSelectedId(flows[0]?.id ?? null);
  }, [flows, selectedId]);

  const header = (
    <PageHeader
      title={
        <>
          Flows{" "}
          <span className="fl-badge" title="Experimental — Still being refined — behaviour may change.">
            Experimental
          </span>
        </>
      }
      subtitle={SUBTITLE}
    />
  );

  if (!flows.length)
    return (
      <div className="flows-screen">
        {header}
        <div className="fl-empty">
          <h2>Automate your library</h2>
          <p>Chain downloads, optimizing, de-duplicating and organizing into one flow, then let it run on the series you pick.</p>
          <button type="button" className="fl-primary" onClick={() => append(namedFlow(0))}>
            New flow
          </button>
          <p className="fl-or">Or start from a template</p>
          <div className="fl-templates">
            {TEMPLATES.map((t) => (
              <div key={t.key} className="fl-template-card">
                <strong>{t.name}</strong>
                <p>{t.description}</p>
                <span className="fl-steps">{t.steps}</span>
                <button type="button" onClick={() => append(t.build())}>
                  Use this template
                </button>
              </div>
            ))}
          </div>
        </div>
      </div>
    );

  const node = flow && nodeId ? flow.graph.nodes.find((n) => n.id === nodeId) : undefined;
  const ready = flow ? readiness(flow, busy || !engine) : null;
  const info = node ? blockInfo(node.data.blockType) : undefined;
  const start = flow?.graph.nodes.find((n) => n.id === "start");

  const deleteFlow = async (f: Flow) => {
    const ok = await shell.askConfirm({
      title: `Delete “${f.name}”?`,
      body: "The flow, its nodes, series and triggers are removed. This can't be undone.",
      okLabel: "Delete flow",
      cancelLabel: "Cancel",
      danger: true,
    });
    if (!ok) return;
    const rest = flowsRef.current.filter((x) => x.id !== f.id);
    save(rest);
    if (selectedId === f.id) select(rest[0]?.id ?? null);
  };

  return (
    <div className="flows-screen">
      {header}
      <div className="fl-panes">
        <aside className="fl-list" aria-label="Flows">
          <button type="button" className="fl-primary" onClick={() => append(namedFlow(flowsRef.current.length))}>
            <Plus size={14} /> New flow
          </button>
          <div className="fl-list-name">Your flows</div>
          {flows.map((f) => (
            <button key={f.id} type="button" className={`fl-row${f.id === selectedId ? " on" : ""}`} aria-current={f.id === selectedId} onClick={() => select(f.id)}>
              <span className="fl-row-name">{f.name || "Untitled flow"}</span>
              <span className="fl-row-meta">
                {nodesText(nodeCount(f))} · {f.targets.length} series
              </span>
            </button>
          ))}
          <div className="fl-list-name">Templates</div>
          {TEMPLATES.map((t) => (
            <button key={t.key} type="button" className="fl-row" title={t.description} onClick={() => append(t.build())}>
              <span className="fl-row-name">{t.name}</span>
              <span className="fl-row-meta">{t.steps}</span>
            </button>
          ))}
        </aside>
        <section className="fl-canvas-pane">
          {flow && (
            <div className="fl-toolbar">
              <input className="fl-name" aria-label="Flow name" value={flow.name} onChange={(e) => edit((f) => ({ ...f, name: e.target.value }))} />
              <button type="button" onClick={() => append(duplicateFlow(flow))}>
                Duplicate flow
              </button>
              <button type="button" className="fl-danger-btn" onClick={() => void deleteFlow(flow)}>
                Delete flow
              </button>
            </div>
          )}
          <div className="fl-canvas" ref={canvasRef}>
            {flow && (
              <ReactFlow
                key={flow.id}
                onInit={(i) => (canvas.current = i)}
                nodes={canvasNodes}
                edges={canvasEdges}
                nodeTypes={NODE_TYPES}
                onNodesChange={onNodesChange}
                onEdgesChange={onEdgesChange}
                onConnect={onConnect}
                onNodeClick={(_, n) => {
                  setNodeId(n.id === "start" ? null : n.id);
                  setPalette(false);
                }}
                onPaneClick={() => {
                  setNodeId(null);
                  setPalette(false);
                }}
                colorMode={dark ? "dark" : "light"}
                fitView
                fitViewOptions={FIT}
                onMoveStart={(e) => {
                  if (e) moved.current = true;
                }}
                minZoom={0.2}
                proOptions={{ hideAttribution: true }}
                deleteKeyCode={["Backspace", "Delete"]}
              >
                <Background variant={BackgroundVariant.Dots} gap={18} size={1.4} color="var(--fl-grid)" />
                <Controls showInteractive={false} />
              </ReactFlow>
            )}
            {flow && (
              <button type="button" className="fl-add" onClick={() => setPalette((p) => !p)}>
                <Plus size={14} /> Add node
              </button>
            )}
            {flow && palette && (
              <Palette
                onClose={() => setPalette(false)}
                onPick={(type) => {
                  const { flow: next, node: made } = addNode(flow, type);
                  edit(() => next);
                  setPalette(false);
                  setNodeId(made.id);
                  showOnCanvas(made.position);
                }}
              />
            )}
          </div>
          <p className="fl-legend">
            Drag from a node&apos;s bottom dot to another node&apos;s top to connect, or pick the next step in a node&apos;s options.{" "}
            <span className="fl-k-done">true / done</span> <span className="fl-k-false">false</span> <span className="fl-k-loop">loop</span>
          </p>
          {run && engine && <RunPanel run={run} engine={engine} />}
        </section>
        <aside className="fl-inspector" aria-label="Inspector">
          {!flow ? (
            <p className="fl-note">Select a flow on the left to edit it, or create a new one.</p>
          ) : node ? (
            <>
              <button type="button" className="fl-back" onClick={() => setNodeId(null)}>
                <ArrowLeft size={14} /> Back to flow settings
              </button>
              <div className="fl-group-name">{GROUP_NAME[info?.group ?? "action"] ?? "Action"}</div>
              <h3>{nodeTitle(node)}</h3>
              {info && <p className="fl-blurb">{info.blurb}</p>}
              <NodeOptions node={node} set={(p) => edit((f) => setParam(f, node.id, p))} defaultTemplate={organizeTemplate.get()} />
              <div className="fl-section">Then</div>
              {outputsOf(node).map((o) => (
                <Wiring key={o.handle ?? "next"} flow={flow} node={node} handle={o.handle} label={o.label} onWire={(t) => edit((f) => wireOutput(f, node.id, o.handle, t))} />
              ))}
              <button type="button" className="fl-danger-btn" onClick={() => removeNode(node.id)}>
                Delete node
              </button>
            </>
          ) : (
            <>
              <div className="fl-section">
                Series <span className="fl-count">{flow.targets.length}</span>
                <button type="button" className="fl-small" onClick={() => setPicker(true)}>
                  Add
                </button>
              </div>
              {flow.targets.length ? (
                <div className="fl-tags">
                  {flow.targets.map((t) => (
                    <span key={t.title} className="fl-tag">
                      {t.title}
                      <button type="button" aria-label={`Remove ${t.title}`} onClick={() => edit((f) => removeTarget(f, t.title))}>
                        <X size={12} />
                      </button>
                    </span>
                  ))}
                </div>
              ) : (
                <p className="fl-note">Pick the series this flow works on.</p>
              )}
              {flow.targets.length > 1 && (
                <div className="fl-inline">
                  <span>Wait between series</span>
                  <NumberField label="Wait between series" value={flow.betweenSeriesWaitSec} onChange={(v) => edit((f) => ({ ...f, betweenSeriesWaitSec: v }))} />
                  <span>seconds</span>
                </div>
              )}
              <div className="fl-inline">
                <span>Max series per run</span>
                <NumberField label="Max series per run" value={flow.maxTargets ?? 0} onChange={(v) => edit((f) => ({ ...f, maxTargets: v }))} />
                <span className="fl-hint">0 = all</span>
              </div>
              {start && nodeCount(flow) > 0 && (
                <>
                  <div className="fl-section">Starts with</div>
                  <Wiring flow={flow} node={start} handle={null} label="First step" onWire={(t) => edit((f) => wireOutput(f, "start", null, t))} />
                </>
              )}
              <div className="fl-section">Runs automatically</div>
              <p className="fl-note">You can always run it by hand from the bar below.</p>
              {TRIGGERS.filter((t) => t.type !== "manual").map((t) => {
                const on = flow.triggers.some((x) => x.type === t.type);
                const trig = flow.triggers.find((x) => x.type === t.type);
                return (
                  <div key={t.type} className="fl-trigger">
                    <label className="fl-check" title={t.ready ? undefined : "Coming soon"}>
                      <input type="checkbox" checked={on} disabled={!t.ready} onChange={() => edit((f) => toggleTrigger(f, t.type))} /> {t.label}
                    </label>
                    {on && t.type === "at_time" && (
                      <label className="fl-inline">
                        <span>Time (24h)</span>
                        <input type="time" value={trig?.time ?? "03:00"} onChange={(e) => edit((f) => setTriggerField(f, "at_time", { time: e.target.value }))} />
                      </label>
                    )}
                    {on && t.type === "after_flow" && (
                      <select aria-label="Pick a flow" value={trig?.flowId ?? ""} onChange={(e) => edit((f) => setTriggerField(f, "after_flow", { flowId: e.target.value }))}>
                        <option value="" disabled>
                          Pick a flow
                        </option>
                        {flows
                          .filter((x) => x.id !== flow.id)
                          .map((x) => (
                            <option key={x.id} value={x.id}>
                              {x.name || "Untitled flow"}
                            </option>
                          ))}
                      </select>
                    )}
                  </div>
                );
              })}
              <div className="fl-runbar">
                <p className="fl-ready">{ready?.text}</p>
                <button type="button" className="fl-primary" disabled={!ready?.ready} onClick={() => engine?.start(flow, flow.targets.slice(0, 1), "manual")}>
                  Run on 1st series
                </button>
                <button type="button" disabled={!ready?.ready} onClick={() => engine?.start(flow, flow.targets, "auto")}>
                  Start automatic on all
                </button>
              </div>
            </>
          )}
        </aside>
      </div>
      {picker && flow && (
        <SeriesPickerDialog
          flow={flow}
          onClose={() => setPicker(false)}
          onPick={(c) => {
            edit((f) => addTarget(f, c));
            setPicker(false);
          }}
        />
      )}
    </div>
  );
}
