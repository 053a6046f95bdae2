import { hostKind } from "./platform";

export function App() {
  return (
    <main className="app" data-host={hostKind}>
      <h1>Varnel</h1>
    </main>
  );
}
