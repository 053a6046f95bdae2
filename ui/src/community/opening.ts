// How the next opening of the Requests screen starts: the tab, a request
// title or type, a series to fix or a new series' title.
export interface RequestsOpening {
  tab?: "requests" | "contribute";
  title?: string;
  type?: "series" | "feature" | "bug";
  fixId?: string;
  newTitle?: string;
}

let next: RequestsOpening = {};

export function setRequestsOpening(o: RequestsOpening): void {
  next = o;
}

export function takeRequestsOpening(): RequestsOpening {
  const o = next;
  next = {};
  return o;
}
