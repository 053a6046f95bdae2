export interface Relay {
  port: number;
  url: string;
  control(query: string): Promise<unknown>;
  stop(): void;
}
export function startRelay(port?: number): Promise<Relay>;
