// The on-screen keyboard for typing with a controller.
import { useEffect, useRef, useState } from "react";
import { B } from "./controller";
import { createPadReader, inputMode, pads } from "./pad";
import { backspace, keyboardRows, moveKey, START_SELECTION, typeInto, type Dir, type Layout } from "./spatial";

type Field = HTMLInputElement | HTMLTextAreaElement;
const DIRS: Record<number, Dir> = { [B.UP]: "up", [B.DOWN]: "down", [B.LEFT]: "left", [B.RIGHT]: "right" };
const REPEATING = new Set<number>([B.UP, B.DOWN, B.LEFT, B.RIGHT, B.X, B.LB, B.RB]);

// Sets the value the way a user's typing does, so React-controlled fields hear it.
function setValue(field: Field, value: string, caret: number) {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")?.set?.call(field, value);
  field.setSelectionRange?.(caret, caret);
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

export function OnScreenKeyboard({ field, onClose }: { field: Field; onClose(): void }) {
  const [layout, setLayout] = useState<Layout>("lower");
  const [sel, setSel] = useState(START_SELECTION);
  const state = useRef({ layout, sel });
  state.current = { layout, sel };
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    inputMode.capture++;
    let raf = 0;
    let closed = false;
    const reader = createPadReader((b) => (REPEATING.has(b) ? { first: 380, every: 110 } : null));
    const caret = () => [field.selectionStart ?? field.value.length, field.selectionEnd ?? field.value.length] as const;
    const type = (text: string) => {
      const [s, e] = caret();
      const r = typeInto(field.value, s, e, text);
      setValue(field, r.value, r.caret);
    };
    const close = () => {
      if (closed) return;
      closed = true;
      field.blur();
      closeRef.current();
    };
    const press = (key: ReturnType<typeof keyboardRows>[number][number]) => {
      const { layout: l } = state.current;
      if (key.action === "shift") return setLayout(l === "upper" ? "lower" : "upper");
      if (key.action === "layout") return setLayout(l === "symbols" ? "lower" : "symbols");
      if (key.action === "space") return type(" ");
      if (key.action === "backspace") {
        const [s, e] = caret();
        const r = backspace(field.value, s, e);
        return setValue(field, r.value, r.caret);
      }
      if (key.action === "done") return close();
      type(key.label);
      if (l === "upper") setLayout("lower");
    };
    const onButton = (b: number) => {
      const { layout: l, sel: s } = state.current;
      const rows = keyboardRows(l);
      if (b in DIRS) return setSel(moveKey(rows, s, DIRS[b]));
      if (b === B.A) return press(rows[s.row][s.index]);
      if (b === B.X) return press({ label: "⌫", col: 7, span: 1, action: "backspace" });
      if (b === B.Y) return type(" ");
      if (b === B.LB || b === B.RB) {
        const [c] = caret();
        const at = Math.max(0, Math.min(field.value.length, c + (b === B.RB ? 1 : -1)));
        field.setSelectionRange?.(at, at);
        return;
      }
      if (b === B.LT) return setLayout(l === "upper" ? "lower" : "upper");
      if (b === B.RT) return setLayout(l === "symbols" ? "lower" : "symbols");
      if (b === B.START) {
        field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
        return close();
      }
      if (b === B.B) close();
    };
    const tick = () => {
      raf = requestAnimationFrame(tick);
      reader.frame(pads(), performance.now(), (b) => {
        inputMode.lastInput = Date.now();
        onButton(b);
      });
    };
    // Buttons still held from opening are ignored: the reader sees them at connect.
    tick();
    return () => {
      cancelAnimationFrame(raf);
      // Release the capture once no button is held, at the latest after 3 s.
      const until = Date.now() + 3000;
      const release = () => {
        const held = pads().some((p) => p && p.buttons.some((x) => x.pressed || x.value > 0.5));
        if (!held || Date.now() > until) inputMode.capture = Math.max(0, inputMode.capture - 1);
        else requestAnimationFrame(release);
      };
      release();
    };
  }, [field]);

  const rows = keyboardRows(layout);
  return (
    <div className="osk" role="dialog" aria-label="On-screen keyboard">
      {rows.map((row, r) => (
        <div key={r} className="osk-row">
          {row.map((k, i) => (
            <button
              key={`${r}-${i}`}
              type="button"
              tabIndex={-1}
              className={`osk-key${sel.row === r && sel.index === i ? " on" : ""}`}
              style={{ gridColumn: `${k.col + 1} / span ${k.span}` }}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                setSel({ row: r, index: i });
                if (k.action === "done") {
                  field.blur();
                  onClose();
                } else if (k.action === "shift") setLayout(layout === "upper" ? "lower" : "upper");
                else if (k.action === "layout") setLayout(layout === "symbols" ? "lower" : "symbols");
                else {
                  const s = field.selectionStart ?? field.value.length;
                  const e = field.selectionEnd ?? s;
                  const res = k.action === "backspace" ? backspace(field.value, s, e) : typeInto(field.value, s, e, k.action === "space" ? " " : k.label);
                  setValue(field, res.value, res.caret);
                  if (layout === "upper" && !k.action) setLayout("lower");
                }
              }}
            >
              {k.label}
            </button>
          ))}
        </div>
      ))}
    </div>
  );
}
