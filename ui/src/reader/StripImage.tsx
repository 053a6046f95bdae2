// One image of the strip: lazy unless near the start, and held at a tall
// placeholder height until it loads, so the strip does not jump.
import { useState } from "react";

export function StripImage({ src, eager, alt, i }: { src: string; eager: boolean; alt: string; i: number }) {
  const [loaded, setLoaded] = useState(false);
  return (
    <img
      src={src}
      alt={alt}
      data-page={i}
      loading={eager ? "eager" : "lazy"}
      style={loaded ? undefined : { minHeight: "60vh" }}
      onLoad={() => setLoaded(true)}
    />
  );
}
