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
