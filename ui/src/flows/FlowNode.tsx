// The one node kind of the flow canvas: a card with its input on top (not on
// Start), the kind icon, title and summary, and its outputs at the bottom.
import { Handle, Position, type NodeProps } from "@xyflow/react";
import { Clock, Diamond, Play, Repeat, Zap } from "lucide-react";
import { nodeKind, nodeSummary, nodeTitle } from "./logic";
import { blockInfo, type FlowNode as FlowNodeRecord } from "./records";

const COLOUR = { start: "var(--green)", action: "var(--accent)", condition: "var(--warning)", control: "var(--fl-control)" };

const OUTPUTS: Record<string, { id: string; left: string; colour: string; label: string }[]> = {
  condition: [
    { id: "true", left: "30%", colour: "var(--green)", label: "true" },
    { id: "false", left: "70%", colour: "var(--danger)", label: "false" },
  ],
  repeat: [
    { id: "loop", left: "30%", colour: "var(--fl-control)", label: "loop" },
    { id: "done", left: "70%", colour: "var(--green)", label: "done" },
  ],
};

export function KindIcon({ type }: { type: string }) {
  if (type === "start") return <Play size={14} />;
  if (type === "repeat" || type === "repeat_until") return <Repeat size={14} />;
  const group = blockInfo(type)?.group ?? "action";
  if (group === "condition") return <Diamond size={14} />;
  if (group === "control") return <Clock size={14} />;
  return <Zap size={14} />;
}

export function FlowNodeCard(props: NodeProps) {
  const node = { id: props.id, type: "flowNode", position: { x: 0, y: 0 }, data: props.data } as unknown as FlowNodeRecord;
  const kind = nodeKind(node);
  const t = node.data.blockType;
  const outputs = kind === "condition" ? OUTPUTS.condition : t === "repeat" || t === "repeat_until" ? OUTPUTS.repeat : null;
  const summary = kind === "start" ? "Runs from here" : nodeSummary(node);
  return (
    <div
      className={`fl-node${props.selected ? " selected" : ""}`}
      style={{ "--fl-colour": COLOUR[kind] } as React.CSSProperties}
      data-node-type={t}
      data-testid={`node-${props.id}`}
    >
      {kind !== "start" && <Handle type="target" position={Position.Top} className="fl-in" />}
      <div className="fl-node-head">
        <span className="fl-node-icon" aria-hidden="true">
          <KindIcon type={kind === "start" ? "start" : t} />
        </span>
        <span className="fl-node-title">{nodeTitle(node)}</span>
      </div>
      {summary && <div className="fl-node-summary">{summary}</div>}
      {outputs ? (
        outputs.map((o) => (
          <Handle key={o.id} id={o.id} type="source" position={Position.Bottom} className="fl-out" style={{ left: o.left, background: o.colour }}>
            <span className="fl-out-label" style={{ color: o.colour }}>
              {o.label}
            </span>
          </Handle>
        ))
      ) : (
        <Handle type="source" position={Position.Bottom} className="fl-out" />
      )}
    </div>
  );
}
