// What the Optimize screen asks the backend outside the job queue. Each
// answers a neutral value outside the program.
import { libraryBytes } from "../library";
import { hasBackend, invoke } from "../platform";
import type { ImageAnalysis, OrganizeCandidate, OptimizePreview, OptimizeTarget, OptimizeUnit } from "../model/wire";
import type { Settings } from "./logic";

export async function optimizeUnits(path: string): Promise<OptimizeUnit[]> {
  if (!path || !hasBackend()) return [];
  try {
    return await invoke("optimize_units", { path });
  } catch {
    return [];
  }
}

export async function analyzeImages(path: string): Promise<ImageAnalysis | null> {
  if (!path || !hasBackend()) return null;
  return invoke("analyze_images", { path });
}

export async function optimizeTarget(path: string): Promise<OptimizeTarget> {
  if (!path || !hasBackend()) return { dir: path || "", volumes: 0 };
  try {
    return await invoke("optimize_target", { path });
  } catch {
    return { dir: path, volumes: 0 };
  }
}

const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) && v !== 0 ? v : fallback);

export async function previewOptimization(path: string, s: Settings): Promise<OptimizePreview | null> {
  if (!path || !hasBackend()) return null;
  return invoke("preview_optimization", {
    path,
    format: s.format,
    maxWidth: num(s.maxWidth, 0),
    maxHeight: num(s.maxHeight, 0),
    quality: num(s.quality, 80),
    grayscale: !!s.grayscale,
  });
}

export async function undoOptimize(outputDir: string): Promise<void> {
  if (!outputDir || !hasBackend()) return;
  await invoke("undo_optimize", { outputDir });
}

// Series found under a browsed folder; rejects on failure.
export async function organizeCandidates(root: string): Promise<OrganizeCandidate[]> {
  if (!hasBackend()) return [];
  return invoke("organize_candidates", { root });
}

// A series folder's size in bytes.
export async function seriesBytes(path: string): Promise<number> {
  if (!hasBackend()) return 0;
  return libraryBytes(path);
}
