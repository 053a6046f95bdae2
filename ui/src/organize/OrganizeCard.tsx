// The settings screen's Organize card: the default volume format and the
// volume file name pattern, the same settings the Organize screen uses.
import { Card, Choices, Row } from "../components/controls";
import type { OrganizeFormat } from "./logic";
import { organize, useOrganize } from "./runner";

export function OrganizeCard() {
  const s = useOrganize();
  return (
    <Card anchor="organize" title="Organize">
      <Row label="Default volume format">
        <Choices<OrganizeFormat>
          label="Default volume format"
          value={s.format}
          options={[
            { value: "cbz", label: ".cbz", note: "comic archive" },
            { value: "epub", label: ".epub", note: "e-reader" },
            { value: "pdf", label: ".pdf", note: "document" },
          ]}
          onChange={(f) => organize.setFormat(f)}
        />
      </Row>
      <Row label="Volume file names">
        <input
          type="text"
          className="settings-input"
          aria-label="Volume file names"
          placeholder="{series} - Vol.{volume2}"
          value={s.nameTemplate}
          onChange={(e) => organize.setTemplate(e.target.value)}
        />
      </Row>
    </Card>
  );
}
