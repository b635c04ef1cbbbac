// The page's only way to the native side: commands, events and the shell's services.
// The transport is a parameter: `useTransport` installs the real channel at start, tests install a fake.
import type {
  AppConfig,
  ClipCursor,
  ClipEntry,
  EventName,
  EventPayloads,
  RecordingState,
  SearchAnswer,
  Settings,
  ShortcutState,
} from './types';
import { hasWebkitChannel, webkitTransport, type Transport } from './transport';

export type { Transport, CommandMessage } from './transport';
export { webkitTransport, hasWebkitChannel } from './transport';
export * from './types';

type Handler = (payload: unknown) => void;

let transport: Transport | null = null;
let disconnect: (() => void) | null = null;
const listeners = new Map<string, Set<Handler>>();
const hotkeyHandlers = new Map<string, (state: ShortcutState) => void>();

function dispatch(name: string, json: string): void {
  let payload: unknown = null;
  try {
    payload = json === '' || json === undefined ? null : JSON.parse(json);
  } catch {
    // A payload that is not JSON carries nothing the page could use; the event itself still counts.
    payload = null;
  }
  const set = listeners.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`[Vessly] Listener for ${name} failed`, error);
    }
  }
}

/** Installs the channel every later call uses; replaces (and disconnects) any earlier one. */
export function useTransport(next: Transport): void {
  disconnect?.();
  transport = next;
  disconnect = next.connect(dispatch);
}

/** Drops the transport and every listener (tests call this between cases). */
export function resetBridge(): void {
  disconnect?.();
  disconnect = null;
  transport = null;
  listeners.clear();
  hotkeyHandlers.clear();
  routeShortcuts();
}

function current(): Transport {
  if (!transport) {
    if (typeof window !== 'undefined' && hasWebkitChannel(window)) useTransport(webkitTransport(window));
    else throw new Error('No bridge transport installed');
  }
  return transport!;
}

/** Sends a command and resolves with its parsed answer; rejects with the core's error text as an Error. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  let text: string | null | undefined;
  try {
    text = await current().post({ cmd, args });
  } catch (error) {
    throw error instanceof Error ? error : new Error(String(error));
  }
  if (text === null || text === undefined || text === '') return null as T;
  return JSON.parse(text) as T;
}

/** Subscribes to a core event; returns the function that unsubscribes. */
export function listen<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): () => void;
export function listen(event: string, handler: (payload: unknown) => void): () => void;
export function listen(event: string, handler: Handler): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  // Each subscription gets its own entry so the same function may be subscribed twice and removed once.
  const entry: Handler = (payload) => handler(payload);
  set.add(entry);
  return () => {
    set!.delete(entry);
  };
}

// Presses of registered accelerators arrive as one event kind; route each to its accelerator's handler.
function routeShortcuts(): void {
  listen('global-shortcut', (payload) => {
    if (!payload || typeof payload.shortcut !== 'string') return;
    hotkeyHandlers.get(payload.shortcut)?.(payload.state === 'Released' ? 'Released' : 'Pressed');
  });
}
routeShortcuts();

// ---- The core's commands ----

export const commands = {
  /**
   * Without `before`: every pinned clip and the `limit` most recently used others (the core's page size when
   * absent). With `before`: the next `limit` unpinned clips after that position; a shorter answer is the end.
   */
  getClips: (options: { limit?: number; before?: ClipCursor; search?: string } = {}) => invoke<ClipEntry[]>('get_clips', { ...options }),
  /** Clips matching every word of `query` in the whole history, best first, and how many match in all. */
  searchClips: (query: string, limit?: number) =>
    invoke<SearchAnswer>('search_clips', limit === undefined ? { query } : { query, limit }),
  countClips: () => invoke<{ total: number; pinned: number }>('count_clips', {}),
  /** The whole text of a clip (answers carry only its start). */
  getClipContent: (clipId: string) => invoke<string>('get_clip_content', { clipId }),
  /** Stores the copy the capture kept out as a secret, once; fails when a newer copy replaced it. */
  saveKeptClip: (token: string) => invoke<ClipEntry>('save_kept_clip', { token }),
  copyClip: (clipId: string) => invoke<string>('copy_clip', { clipId }),
  pasteClip: (clipId: string) => invoke<string>('paste_clip', { clipId }),
  deleteClip: (clipId: string) => invoke<string>('delete_clip', { clipId }),
  togglePin: (clipId: string) => invoke<ClipEntry>('toggle_pin', { clipId }),
  clearHistory: () => invoke<string>('clear_history', {}),
  getSettings: () => invoke<Settings>('get_settings', {}),
  updateSettings: (newSettings: Settings) => invoke<Settings>('update_settings', { newSettings }),
  toggleWindow: () => invoke<null>('toggle_window', {}),
  getRecordingState: () => invoke<RecordingState>('get_recording_state', {}),
  /** Stops the capture for `minutes`, or until resumed (`null`). */
  pauseRecording: (minutes: number | null) => invoke<RecordingState>('pause_recording', { minutes }),
  resumeRecording: () => invoke<RecordingState>('resume_recording', {}),
  quitApp: () => invoke<null>('quit_app', {}),
  /** `sha256`: the package's checksum from the release manifest; the core verifies the file against it. */
  downloadUpdate: (url: string, sha256?: string) =>
    invoke<string>('download_update', sha256 === undefined ? { url } : { url, sha256 }),
};

// ---- The shell's services ----

/** Tells the shell the page listens now; it then delivers the events it held back. */
export const ready = () => invoke<null>('app.ready');
export const appVersion = () => invoke<string>('app.version');
export const appConfig = () => invoke<AppConfig>('app.config');
export const osArch = () => invoke<string>('os.arch');
export const isComposited = () => invoke<boolean>('window.composited');
/** The shown panel's content is drawn and current: the shell takes its own plain panel away. */
export const panelPainted = () => invoke<null>('window.painted');
/**
 * Sets the panel's hotkey, which the shell owns and handles without the page ("" lifts it). Rejects with the
 * shell's error text when the accelerator is invalid or another program holds the key; nothing is bound then.
 */
export const setPanelHotkey = (accelerator: string) => invoke<null>('hotkey.panel', { accelerator });
export const writeClipboardText = (text: string) => invoke<null>('clipboard.write_text', { text });
/** Opens an address in the system's default application; the shell refuses anything but http(s), mailto and tel. */
export const openUrl = (url: string) => invoke<null>('opener.open_url', { url });

/**
 * Registers a global accelerator; `handler` hears each press and each release. Rejects with the shell's error
 * text when the accelerator is invalid or another program holds the key.
 */
export async function registerHotkey(accelerator: string, handler: (state: ShortcutState) => void): Promise<void> {
  await invoke('hotkey.register', { accelerator });
  hotkeyHandlers.set(accelerator, handler);
}

export async function unregisterHotkey(accelerator: string): Promise<void> {
  hotkeyHandlers.delete(accelerator);
  await invoke('hotkey.unregister', { accelerator });
}

export async function unregisterAllHotkeys(): Promise<void> {
  hotkeyHandlers.clear();
  await invoke('hotkey.unregister_all');
}
