import type { ReactNode } from "react";
import { InfoTip } from "./InfoTip";

export function PageHeader({ title, subtitle, right }: { title: ReactNode; subtitle?: ReactNode; right?: ReactNode }) {
  const name = typeof title === "string" ? title : "this page";
  return (
    <header className="page-header">
      <h1>{title}</h1>
      {subtitle && <InfoTip label={`About ${name}`} title={title} body={subtitle} width={320} size={22} below />}
      {right && <div className="page-header-right">{right}</div>}
    </header>
  );
}
