// Settings card for the rail: open the customize dialog or go back to the
// default layout.
import { useEffect, useRef, useState } from "react";
import { Card, Row } from "../components/controls";
import { sendWindowEvent, WindowEvents } from "../model/windowEvents";
import { resetRailLayout } from "./layout";

export function SidebarCard() {
  const [msg, setMsg] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <Card anchor="sidebar" title="Sidebar" hint="Order the rail's sections, fold some into drawers, or hide the ones you don't use.">
      <Row label="Layout">
        <button type="button" className="btn" onClick={() => sendWindowEvent(WindowEvents.railCustomize)}>
          Customize sidebar…
        </button>
      </Row>
      <Row label="Default layout" note={msg && <span className="settings-msg" role="status">{msg}</span>}>
        <button
          type="button"
          className="btn"
          onClick={() => {
            resetRailLayout();
            setMsg("Sidebar reset to the default layout");
            clearTimeout(timer.current);
            timer.current = setTimeout(() => setMsg(null), 3200);
          }}
        >
          Reset to default
        </button>
      </Row>
    </Card>
  );
}
