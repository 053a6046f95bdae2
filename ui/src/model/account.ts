// The signed-in account as features below the account room need it: its
// token and the moment the stored sign-in is known. The account room
// provides both when it starts; until then the token is empty.
let source: () => Promise<string> = async () => "";
let known = false;
const waiting: (() => void)[] = [];

export function accountToken(): Promise<string> {
  return source();
}

// Runs `fn` once the stored sign-in has been read (at once when it has).
export function whenAccountReady(fn: () => void): void {
  if (known) fn();
  else waiting.push(fn);
}

export function provideAccount(token: () => Promise<string>): void {
  source = token;
  known = true;
  for (const fn of waiting.splice(0)) {
    try {
      fn();
    } catch (err) {
      console.error("an account listener failed", err);
    }
  }
}
