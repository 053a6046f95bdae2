// Set by the mounted strip: scrolls it to a fraction of its height.
export const stripSeek: { fn: ((f: number) => void) | null } = { fn: null };
