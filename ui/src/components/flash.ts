// A message that clears itself after `ms` unless replaced first; null
// clears it at once.
import { useEffect, useRef, useState } from "react";

export function useFlash(ms: number): [string | null, (m: string | null) => void] {
  const [msg, setMsg] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [
    msg,
    (m) => {
      setMsg(m);
      clearTimeout(timer.current);
      if (m !== null) timer.current = setTimeout(() => setMsg(null), ms);
    },
  ];
}
