// The rail's icons: one distinct picture per section, drawn from one icon
// set so that strokes and sizes match. Icons are decoration: every button
// keeps its own label and tooltip.
import {
  ChevronDown,
  ChevronRight,
  CloudOff,
  Compass,
  Copy,
  FilePenLine,
  Folder,
  FolderClosed,
  FolderOpen,
  FolderTree,
  Gauge,
  Inbox,
  Layers,
  LibraryBig,
  Puzzle,
  Server,
  Settings,
  Share2,
  Users,
  Workflow,
  Download,
  type LucideIcon,
} from "lucide-react";
import type { SectionId } from "./layout";

export const SECTION_ICONS: Record<SectionId, LucideIcon> = {
  library: LibraryBig,
  discover: Compass,
  collections: Layers,
  social: Users,
  organize: FolderTree,
  optimize: Gauge,
  duplicates: Copy,
  pages: FilePenLine,
  flows: Workflow,
  plugins: Puzzle,
  downloads: Download,
  share: Share2,
  requests: Inbox,
  settings: Settings,
};

const SIZE = 18;

export function SectionIcon({ id }: { id: string }) {
  const Icon = SECTION_ICONS[id as SectionId] ?? Folder;
  return <Icon size={SIZE} strokeWidth={1.75} aria-hidden="true" focusable="false" />;
}

export function DrawerIcon({ open }: { open: boolean }) {
  const Icon = open ? FolderOpen : FolderClosed;
  return <Icon size={SIZE} strokeWidth={1.75} aria-hidden="true" focusable="false" />;
}

export function Caret({ open }: { open: boolean }) {
  const Icon = open ? ChevronDown : ChevronRight;
  return <Icon size={14} strokeWidth={2} aria-hidden="true" focusable="false" />;
}

// A library folder row: plain, network or not connected.
export function RootIcon({ network, offline }: { network: boolean; offline: boolean }) {
  const Icon = offline ? CloudOff : network ? Server : Folder;
  return <Icon size={14} strokeWidth={1.75} aria-hidden="true" focusable="false" />;
}
