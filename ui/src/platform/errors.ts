// Failures as callers see them. Kept apart from ./index.ts so that tests
// which replace the host still get the real helpers.

// A command's failure: the message is the backend's own sentence.
export class CommandError extends Error {
  constructor(
    readonly command: string,
    message: string,
  ) {
    super(message);
    this.name = "CommandError";
  }
}

// The sentence to show for any failure a call can reject with.
export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// A failure for want of a network, as the resolver or the socket says it
// ("Could not resolve host: …", "Connection refused").
const UNREACHABLE =
  /resolve (host|proxy)|couldn'?t connect|could not connect|failed to connect|connection (refused|reset|timed out)|network is unreachable|no route to host|timed? ?out|name or service not known|temporary failure in name resolution|failed to fetch|networkerror when attempting/i;

export function isUnreachable(err: unknown): boolean {
  return UNREACHABLE.test(errorText(err));
}

// The sentence for a failure to reach `what`: words a user can act on in
// place of a transport message; any other failure keeps its own sentence.
export function reachText(err: unknown, what: string): string {
  return isUnreachable(err) ? `Couldn't reach ${what}. Check your connection and try again.` : errorText(err);
}
