// The "Varnel Share" settings card: when sharing turns itself off.
import { useState } from "react";
import { Card, Row } from "../components/controls";
import { AUTO_OFF_CHOICES, shareKeys } from "./settings";

export function ShareCard() {
  const [minutes, setMinutes] = useState(shareKeys.autoOffMinutes.get());
  return (
    <Card anchor="varnelshare" title="Varnel Share">
      <Row
        label="Turn Share off when unused"
        note="Counts from the last thing sent or received. It stays on while the Share page is open or something is still on its way."
      >
        <select className="field"
          aria-label="Turn Share off when unused"
          value={String(minutes)}
          onChange={(e) => {
            const v = Number(e.target.value);
            shareKeys.autoOffMinutes.set(v);
            setMinutes(v);
          }}
        >
          {AUTO_OFF_CHOICES.map((c) => (
            <option key={c.minutes} value={String(c.minutes)}>
              {c.label}
            </option>
          ))}
        </select>
      </Row>
    </Card>
  );
}
