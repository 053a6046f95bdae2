// A small game controller drawn for the help sheet.
import { useEscapeToClose } from "../components/modal";

const PAD = "pad";
const padIcon = (
  <svg viewBox="0 0 24 16" role="img" aria-label="Controller">
    <path
      d="M6 1h12a5 5 0 0 1 5 5v3.5a5.5 5.5 0 0 1-9.8 3.4L12.6 12h-1.2l-.6.9A5.5 5.5 0 0 1 1 9.5V6a5 5 0 0 1 5-5z"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
    />
    <path d="M5 6.5h4M7 4.5v4" stroke="currentColor" strokeWidth="1.5" />
    <circle cx="16" cy="5.5" r="1.1" fill="currentColor" />
    <circle cx="18.5" cy="8" r="1.1" fill="currentColor" />
  </svg>
);

export function HelpSheet({ strip, close }: { strip: boolean; close: () => void }) {
  useEscapeToClose(close);
  const groups: [string, [string, string][]][] = strip
    ? [
        ["Navigate", [["Scroll / Space", "Read down"], ["← →", "Previous / next chapter"], ["Home End", "Top / bottom of the chapter"]]],
        ["View", [["Ctrl + scroll", "Strip width"], ["F", "Fullscreen"]]],
        ["More", [["P", "Auto-turn"], ["Esc", "Back to the series"], [PAD, "A game controller works too"]]],
      ]
    : [
        ["Navigate", [["← →", "Turn the page"], ["Two-finger swipe", "On a trackpad"], ["A B", "With a controller"]]],
        ["View", [["Double-click", "Zoom in or out"], ["Drag", "Pan a zoomed page"], ["F", "Fullscreen"]]],
        ["More", [["P", "Auto-turn"], ["L", "Learn"], ["N", "Narrate"], ["Esc", "Back to the series"]]],
      ];
  return (
    <div className="reader-help" role="dialog" aria-label="Keyboard shortcuts" onClick={close}>
      {groups.map(([h, rows]) => (
        <section key={h}>
          <h3>{h}</h3>
          <table>
            <tbody>
              {rows.map(([k, v]) => (
                <tr key={k}>
                  <td>
                    <kbd>{k === PAD ? padIcon : k}</kbd>
                  </td>
                  <td>{v}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      ))}
    </div>
  );
}
