// The Controller card: reader bindings of the game controller, a live
// picture of the connected controller and the navigation help rows.
import { useEffect, useRef, useState } from "react";
import { assignGamepadButton, B, buttonName, controllerKind, controllerName, bindingsStore, faceColour, KIND_LABELS, READER_ACTIONS, resetGamepadBindings, unassignGamepadButton, type Kind, type ReaderAction } from "../input";
import { createPadReader, heldButtons, inputMode, pads, type PadLike } from "../input";
import { Card, Row } from "../components/controls";
import { useStore } from "../model/store";

function firstPad(): PadLike | null {
  return pads().find((p) => p && p.connected !== false) ?? null;
}

// The connected controller and the buttons it holds, read every frame.
function useLivePad(): { pad: { id: string; kind: Kind } | null; held: Set<number> } {
  const [pad, setPad] = useState(() => {
    const p = firstPad();
    return p ? { id: p.id, kind: controllerKind(p.id) } : null;
  });
  const [held, setHeld] = useState<Set<number>>(() => new Set());
  useEffect(() => {
    const read = () => {
      const p = firstPad();
      setPad((cur) => (p ? (cur?.id === p.id ? cur : { id: p.id, kind: controllerKind(p.id) }) : null));
    };
    window.addEventListener("gamepadconnected", read);
    window.addEventListener("gamepaddisconnected", read);
    return () => {
      window.removeEventListener("gamepadconnected", read);
      window.removeEventListener("gamepaddisconnected", read);
    };
  }, []);
  useEffect(() => {
    if (!pad) return;
    let raf = 0;
    const stick = { x: 0, y: 0 };
    let last = "";
    const tick = () => {
      raf = requestAnimationFrame(tick);
      if (document.hidden) return;
      const p = firstPad();
      const h = p ? heldButtons(p, stick) : new Set<number>();
      const key = [...h].sort((a, b) => a - b).join(",");
      if (key !== last) {
        last = key;
        setHeld(h);
      }
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [pad]);
  return { pad, held };
}

// Where each button sits on the picture, in percent of its width and height.
const SPOTS: [number, number, number][] = [
  [B.LT, 16, 6], [B.LB, 16, 20], [B.RT, 84, 6], [B.RB, 84, 20],
  [B.UP, 24, 42], [B.LEFT, 16, 56], [B.RIGHT, 32, 56], [B.DOWN, 24, 70],
  [B.Y, 76, 40], [B.X, 68, 54], [B.B, 84, 54], [B.A, 76, 68],
  [B.SELECT, 42, 44], [B.START, 58, 44], [B.HOME, 50, 30], [B.LS, 38, 78], [B.RS, 62, 78],
];

function PadPicture({ kind, held }: { kind: Kind; held: Set<number> }) {
  return (
    <div className="pad-picture" role="img" aria-label={`${KIND_LABELS[kind]}${held.size ? `, holding ${[...held].map((i) => buttonName(kind, i)).join(", ")}` : ""}`}>
      {SPOTS.map(([i, x, y]) => {
        const colour = faceColour(kind, i);
        return (
          <span
            key={i}
            className={`pad-btn${held.has(i) ? " held" : ""}${i <= B.Y ? " face" : ""}`}
            data-button={i}
            style={{ left: `${x}%`, top: `${y}%`, ...(colour ? { ["--face" as string]: colour } : {}) }}
          >
            {buttonName(kind, i).replace("D-pad ", "")}
          </span>
        );
      })}
    </div>
  );
}

// Waits for the next newly pressed controller button while it holds the
// controller for itself; Escape or a click elsewhere gives up.
function useListener(onButton: (action: ReaderAction, button: number) => void) {
  const [listening, setListening] = useState<ReaderAction | null>(null);
  const cb = useRef(onButton);
  cb.current = onButton;
  useEffect(() => {
    if (!listening) return;
    inputMode.capture++;
    const reader = createPadReader(() => null);
    let raf = 0;
    let done = false;
    const tick = () => {
      if (done) return;
      raf = requestAnimationFrame(tick);
      reader.frame(pads(), performance.now(), (b) => {
        if (done) return;
        done = true;
        cb.current(listening, b);
        setListening(null);
      });
    };
    raf = requestAnimationFrame(tick);
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setListening(null);
    window.addEventListener("keydown", onKey, true);
    return () => {
      done = true;
      cancelAnimationFrame(raf);
      window.removeEventListener("keydown", onKey, true);
      inputMode.capture = Math.max(0, inputMode.capture - 1);
    };
  }, [listening]);
  return [listening, setListening] as const;
}

export function ControllerCard() {
  const b = useStore(bindingsStore);
  const { pad, held } = useLivePad();
  const kind: Kind = pad?.kind ?? "xbox";
  const [listening, listen] = useListener(assignGamepadButton);
  const n = (i: number) => buttonName(kind, i);
  const help: [string, string][] = [
    ["D-pad / left stick", "Move the highlight"],
    [n(B.A), "Select / open"],
    [n(B.B), "Back · close a menu or dialog"],
    [`${n(B.LB)} / ${n(B.RB)}`, "Previous / next section"],
    ["Right stick", "Scroll"],
    [n(B.START), "Search"],
  ];
  return (
    <Card anchor="controller" title="Controller" hint="Drive Varnel with a game controller. In the reader, these buttons turn pages.">
      <div className="pad-live">
        <PadPicture kind={kind} held={held} />
        <p className="settings-note">
          {pad ? `${controllerName(pad.id)} · ${KIND_LABELS[pad.kind]}` : "No controller connected. Plug one in or press any of its buttons."}
        </p>
      </div>
      {READER_ACTIONS.map(([action, label]) => (
        <Row key={action} label={label}>
          {b[action].map((i) => (
            <button key={i} type="button" className="chip" title="Remove" aria-label={`Remove ${n(i)} from ${label}`} onClick={() => unassignGamepadButton(action, i)}>
              {n(i)} ✕
            </button>
          ))}
          {pad && (
            <button
              type="button"
              className={`chip${listening === action ? " listening" : ""}`}
              aria-label={`Press a button for ${label}`}
              onClick={() => listen(listening === action ? null : action)}
            >
              {listening === action ? "Press a button… (Esc to cancel)" : "+ Press"}
            </button>
          )}
          <select className="field"
            aria-label={`Add a button to ${label}`}
            value=""
            onChange={(e) => e.target.value !== "" && assignGamepadButton(action, Number(e.target.value))}
          >
            <option value="">+ Button</option>
            {Array.from({ length: 17 }, (_, i) => i)
              .filter((i) => !b[action].includes(i))
              .map((i) => (
                <option key={i} value={i}>
                  {n(i)}
                </option>
              ))}
          </select>
        </Row>
      ))}
      <div className="builder-actions">
        <button type="button" className="btn" onClick={resetGamepadBindings}>
          Reset to default
        </button>
      </div>
      <ul className="settings-shortcuts">
        {help.map(([k, what]) => (
          <li key={k}>
            <kbd>{k}</kbd>
            <span>{what}</span>
          </li>
        ))}
      </ul>
    </Card>
  );
}
