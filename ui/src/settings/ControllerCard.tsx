// The Controller card: reader bindings of the game controller and the
// navigation help rows.
import { useEffect, useState } from "react";
import {
  assignGamepadButton, B, buttonName, controllerKind, gamepadBindings, READER_ACTIONS, resetGamepadBindings,
  subscribeBindings, unassignGamepadButton, type Kind,
} from "../input/controller";
import { Card, Row } from "./controls";

function connectedKind(): Kind {
  try {
    const p = [...(navigator.getGamepads?.() ?? [])].find((x) => x);
    return p ? controllerKind(p.id) : "xbox";
  } catch {
    return "xbox";
  }
}

export function ControllerCard() {
  const [b, setB] = useState(gamepadBindings);
  const [kind, setKind] = useState<Kind>(connectedKind);
  useEffect(() => subscribeBindings(setB), []);
  useEffect(() => {
    const on = () => setKind(connectedKind());
    window.addEventListener("gamepadconnected", on);
    return () => window.removeEventListener("gamepadconnected", on);
  }, []);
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
      {READER_ACTIONS.map(([action, label]) => (
        <Row key={action} label={label}>
          {b[action].map((i) => (
            <button key={i} type="button" className="chip" title="Remove" aria-label={`Remove ${n(i)} from ${label}`} onClick={() => unassignGamepadButton(action, i)}>
              {n(i)} ✕
            </button>
          ))}
          <select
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
