// An image on the Suwayomi server: an absolute address loads as it is; a
// server path comes through the program, so its address carries no
// credentials.
import { useEffect, useState } from "react";
import { serverImageSrc } from "./links";

export function ServerImage({ path, alt, className }: { path: string; alt: string; className?: string }) {
  const [src, setSrc] = useState("");
  useEffect(() => {
    let live = true;
    let made = "";
    void serverImageSrc(path).then((u) => {
      if (!live) {
        if (u.startsWith("blob:")) URL.revokeObjectURL(u);
        return;
      }
      made = u;
      setSrc(u);
    });
    return () => {
      live = false;
      if (made.startsWith("blob:")) URL.revokeObjectURL(made);
    };
  }, [path]);
  return src ? <img src={src} alt={alt} className={className} /> : <span className={className} />;
}
