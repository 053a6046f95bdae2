// The fake account service of the end-to-end tests, for Vitest.
export interface FakeLogEntry {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string;
}
export interface FakeAccountService {
  origin: string;
  log: FakeLogEntry[];
  state: { progress: Record<string, unknown>; settings: Record<string, string>; settingsAt: number; downloads: unknown[] };
  user: { id: string; email: string; name: string };
  fault(path: string, spec: Record<string, unknown>): void;
  clearFaults(): void;
  grant(id?: string): string;
  approve(code: string): boolean;
  stop(): Promise<void>;
}

const FAKE = "../../e2e/account.mjs";

export async function startFakeAccount(): Promise<FakeAccountService> {
  const mod = (await import(/* @vite-ignore */ FAKE)) as { startAccountService(o?: object): Promise<FakeAccountService> };
  return mod.startAccountService();
}
