// An in-memory stand-in for the native side, for unit tests and the browser suite. It answers the core's
// commands and the shell's services from a small model of clips and settings, and lets a test emit events.
import type { CommandMessage, Transport } from './transport';
import { defaultSettings, type ClipEntry, type RecordingState, type Settings, type ShortcutState } from './types';

type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

// Not a cryptographic digest: the fake only needs a stable 64-digit id source per text.
function fakeHash(text: string): string {
  let out = '';
  for (let round = 0; round < 8; round++) {
    let h = 0x811c9dc5 ^ round;
    for (let i = 0; i < text.length; i++) {
      h ^= text.charCodeAt(i);
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    out += h.toString(16).padStart(8, '0');
  }
  return out;
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

let lastStamp = 0;

// The fake's clock never stands still, so a clip used again always sorts first, as it does in the core
// (whose clock has finer steps than a millisecond).
function nowRfc3339(): string {
  lastStamp = Math.max(Date.now(), lastStamp + 1);
  return new Date(lastStamp).toISOString().replace('Z', '+00:00');
}

/** The characters of a preview: the core cuts the text after this many Unicode characters. */
export const PREVIEW_CHARS = 2000;
const DEFAULT_LIMIT = 200;
const SEARCH_LIMIT_CAP = 1000;

/** The clip as an answer carries it: the first PREVIEW_CHARS characters, never cut inside a surrogate pair. */
export function previewOf(clip: ClipEntry): ClipEntry {
  let end = 0;
  for (let chars = 0; chars < PREVIEW_CHARS && end < clip.content.length; chars++) {
    const unit = clip.content.charCodeAt(end);
    end += unit >= 0xd800 && unit <= 0xdbff && end + 1 < clip.content.length ? 2 : 1;
  }
  const truncated = end < clip.content.length;
  return { ...clip, content: truncated ? clip.content.slice(0, end) : clip.content, truncated };
}

/** Last use first: `createdAt` descending (the core's format orders as text), then `id` descending. */
function byLastUse(a: ClipEntry, b: ClipEntry): number {
  if (a.createdAt !== b.createdAt) return a.createdAt < b.createdAt ? 1 : -1;
  return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
}

/** Whether `clip` comes strictly after the position `before` in last-use order. */
function isAfter(clip: ClipEntry, before: { createdAt: string; id: string }): boolean {
  return clip.createdAt < before.createdAt || (clip.createdAt === before.createdAt && clip.id < before.id);
}

/** Lower-cased words without accents, as the store's index splits a text. */
function wordsOf(text: string): string[] {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? [];
}

export function makeClip(content: string, extra: Partial<ClipEntry> = {}): ClipEntry {
  const hash = fakeHash(content);
  return {
    id: `clip_${hash.slice(0, 12)}`,
    content,
    contentType: 'text',
    contentHash: hash,
    sourceApp: null,
    isPinned: false,
    byteSize: utf8Length(content),
    createdAt: nowRfc3339(),
    contentSubtype: null,
    ...extra,
  };
}

function limitOf(args: Record<string, unknown>, cap = Infinity): number {
  const limit = typeof args.limit === 'number' ? args.limit : DEFAULT_LIMIT;
  return Math.min(limit, cap);
}

export class FakeBackend {
  clips: ClipEntry[] = [];
  settings: Settings = defaultSettings();
  clipboardText: string | null = null;
  version = '0.9.0-beta.22';
  arch = 'x86_64';
  composited = true;
  /** The panel's hotkey as the shell holds it ("" none): the shell registers the settings' one at start. */
  panelHotkey = defaultSettings().hotkey;
  /** How often the page said the shown panel was drawn. */
  paintedCount = 0;
  config = {
    releaseBase: 'https://releases.invalid/vessly-releases',
    website: 'https://vessly.invalid',
    author: 'https://code.invalid/author',
    repository: 'https://code.invalid/author/vessly',
  };
  /** Accelerators currently registered. */
  hotkeys = new Set<string>();
  /** Every command received, in order. */
  calls: FakeCall[] = [];
  /** Becomes true once the page has sent `app.ready`; events emitted before it are held back. */
  isReady = false;
  /** Whether the panel window is shown (driven by `toggle_window`). */
  windowShown = false;
  /** Set by `quit_app`. */
  quitRequested = false;
  /** The pause of the capture (`pause_recording`); while paused, `copy` stores nothing. */
  recording: RecordingState = { paused: false, until: null };
  /** Commands that answer with an error text instead of their normal answer, until removed. */
  failures = new Map<string, string>();
  /** Replacements for the built-in answers; a handler may return a promise to answer later. */
  overrides = new Map<string, CommandHandler>();

  private sink: ((name: string, json: string) => void) | null = null;
  private held: [string, string][] = [];
  /** The copy kept out as a secret, held until the next copy (the native side holds it in memory only). */
  private kept: { token: string; text: string; sourceApp: string | null } | null = null;
  private keptCounter = 0;
  /** The text last saved by the capture; an equal copy is dropped. Our own clipboard writes reset it. */
  private lastSaved: string | null = null;

  /** Makes `cmd` fail with `message` (or stop failing with `null`). */
  fail(cmd: string, message: string | null): void {
    if (message === null) this.failures.delete(cmd);
    else this.failures.set(cmd, message);
  }

  /** Answers `cmd` with `handler` from now on (or restores the built-in answer with `null`). */
  override(cmd: string, handler: CommandHandler | null): void {
    if (handler === null) this.overrides.delete(cmd);
    else this.overrides.set(cmd, handler);
  }

  callsOf(cmd: string): FakeCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** Emits an event the way the shell does: held back until `app.ready`, then delivered as JSON text. */
  emit(name: string, payload: unknown = null): void {
    const json = JSON.stringify(payload ?? null);
    if (!this.isReady || !this.sink) this.held.push([name, json]);
    else this.sink(name, json);
  }

  /**
   * A copy in another application, handled as the native capture handles it: copies from ignored
   * applications and a text equal to the last one saved are dropped; a copy larger than `maxClipBytes`, one
   * marked `secret` (while secrets are kept out) or one whose save `fails` is reported with "clip-not-saved";
   * anything else is stored and reported with "clip-saved".
   */
  copy(text: string | null, sourceApp: string | null = null, options: { secret?: boolean; fails?: boolean } = {}): void {
    this.clipboardText = text;
    this.kept = null;
    if (text === null || text === '' || this.recording.paused) return;
    const ignored = this.settings.ignoredApps.map((a) => a.toLowerCase());
    if (sourceApp !== null && ignored.includes(sourceApp.toLowerCase())) return;
    if (text === this.lastSaved) return;
    const byteSize = utf8Length(text);
    const notSaved = (reason: string, token: string | null = null) =>
      this.emit('clip-not-saved', { reason, byteSize, limit: this.settings.maxClipBytes, token });
    if (byteSize > this.settings.maxClipBytes) return notSaved('too-large');
    if (options.secret && this.settings.keepSecretsOut) {
      this.kept = { token: `kept_${++this.keptCounter}`, text, sourceApp };
      return notSaved('secret', this.kept.token);
    }
    if (options.fails) return notSaved('failed');
    this.lastSaved = text;
    this.emit('clip-saved', { clip: previewOf(this.store(text, sourceApp)) });
  }

  private store(content: string, sourceApp: string | null): ClipEntry {
    const existing = this.clips.find((c) => c.content === content);
    if (existing) {
      this.touch(existing);
      return { ...existing };
    }
    const clip = makeClip(content, { sourceApp });
    this.clips.push(clip);
    return { ...clip };
  }

  /** Changes the pause as the native side does, announcing it with "recording-state" (also when a pause ends). */
  setRecording(state: RecordingState): RecordingState {
    this.recording = { ...state };
    this.emit('recording-state', { ...state });
    return { ...state };
  }

  /** The user presses and releases a registered accelerator; the panel's own hotkey toggles the panel natively. */
  pressHotkey(accelerator: string): void {
    if (accelerator === this.panelHotkey) {
      this.windowShown = !this.windowShown;
      this.emit(this.windowShown ? 'toggle-panel' : 'hide-panel');
      return;
    }
    if (!this.hotkeys.has(accelerator)) return;
    for (const state of ['Pressed', 'Released'] as ShortcutState[]) {
      this.emit('global-shortcut', { shortcut: accelerator, state });
    }
  }

  async handle(message: CommandMessage): Promise<string> {
    const { cmd } = message;
    const args = message.args ?? {};
    this.calls.push({ cmd, args });
    const failure = this.failures.get(cmd);
    if (failure !== undefined) throw new Error(failure);
    const override = this.overrides.get(cmd);
    const answer = override ? await override(args) : this.answer(cmd, args);
    return JSON.stringify(answer ?? null);
  }

  private find(args: Record<string, unknown>): ClipEntry {
    const id = args.clipId;
    if (typeof id !== 'string') throw new Error(`invalid args \`clipId\` for command: missing`);
    const clip = this.clips.find((c) => c.id === id);
    if (!clip) throw new Error(`Clip not found: ${id}`);
    return clip;
  }

  private touch(clip: ClipEntry): void {
    clip.createdAt = nowRfc3339();
  }

  // Words of each text, kept while the text is the same: a search reads every clip.
  private words = new Map<string, Set<string>>();

  private wordSet(text: string): Set<string> {
    let set = this.words.get(text);
    if (!set) this.words.set(text, (set = new Set(wordsOf(text))));
    return set;
  }

  /**
   * The core's whole-history search: every query word is a word or a word prefix of the content or the
   * source application; pinned matches first, then those containing the query as typed, each by last use.
   */
  search(query: string, limit: number): { clips: ClipEntry[]; total: number } {
    const wanted = wordsOf(query);
    if (wanted.length === 0) return { clips: [], total: 0 };
    const matches = this.clips.filter((clip) => {
      const words = [...this.wordSet(clip.content), ...this.wordSet(clip.sourceApp ?? '')];
      return wanted.every((w) => words.some((word) => word.startsWith(w)));
    });
    // The core folds ASCII letters only when it compares the query as typed.
    const fold = (text: string) => text.replace(/[A-Z]+/g, (letters) => letters.toLowerCase());
    const typed = fold(query);
    const group = (c: ClipEntry) => (c.isPinned ? 0 : fold(c.content).includes(typed) ? 1 : 2);
    matches.sort((a, b) => group(a) - group(b) || byLastUse(a, b));
    return { clips: matches.slice(0, limit).map(previewOf), total: matches.length };
  }

  /** The core's listing: pinned clips and the first page, or the page after `before` (no pinned clips). */
  list(limit: number, before: { createdAt: string; id: string } | null): ClipEntry[] {
    const sorted = [...this.clips].sort(byLastUse);
    const unpinned = sorted.filter((c) => !c.isPinned && (before === null || isAfter(c, before))).slice(0, limit);
    const pinned = before === null ? sorted.filter((c) => c.isPinned) : [];
    return [...pinned, ...unpinned].map(previewOf);
  }

  private answer(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case 'get_clips': {
        if (typeof args.search === 'string') return this.search(args.search, limitOf(args, SEARCH_LIMIT_CAP)).clips;
        const before = args.before as { createdAt: string; id: string } | null | undefined;
        return this.list(limitOf(args), before ?? null);
      }
      case 'search_clips':
        return this.search(String(args.query ?? ''), limitOf(args, SEARCH_LIMIT_CAP));
      case 'count_clips':
        return { total: this.clips.length, pinned: this.clips.filter((c) => c.isPinned).length };
      case 'save_clip':
        return previewOf(
          this.store(String(args.content ?? ''), typeof args.sourceApp === 'string' ? args.sourceApp : null),
        );
      case 'save_kept_clip': {
        const kept = this.kept;
        if (!kept || kept.token !== args.token) throw new Error('Nothing to save: the copy is gone');
        this.kept = null;
        this.lastSaved = kept.text;
        return previewOf(this.store(kept.text, kept.sourceApp));
      }
      case 'copy_clip':
      case 'paste_clip': {
        const clip = this.find(args);
        this.clipboardText = clip.content;
        this.lastSaved = null;
        this.touch(clip);
        return cmd === 'copy_clip' ? 'Copied' : 'Pasted';
      }
      case 'delete_clip': {
        this.find(args);
        this.clips = this.clips.filter((c) => c.id !== args.clipId);
        this.lastSaved = null;
        return 'Deleted';
      }
      case 'toggle_pin': {
        const clip = this.find(args);
        clip.isPinned = !clip.isPinned;
        return previewOf(clip);
      }
      case 'clear_history':
        // The core clears every clip, pinned ones too.
        this.clips = [];
        this.lastSaved = null;
        return 'History cleared';
      case 'get_settings':
        return { ...this.settings, apiUrl: null, apiToken: null, email: null };
      case 'update_settings':
        this.settings = { ...(args.newSettings as Settings) };
        return { ...this.settings };
      case 'get_recording_state':
        return { ...this.recording };
      case 'pause_recording': {
        const minutes = args.minutes ?? null;
        if (minutes !== null && (typeof minutes !== 'number' || !Number.isInteger(minutes) || minutes < 1 || minutes > 1440)) {
          throw new Error('invalid args `minutes` for command `pause_recording`: expected 1 to 1440 minutes, or null for until resumed');
        }
        const until = minutes === null ? null : new Date(Date.now() + minutes * 60_000).toISOString().replace('Z', '+00:00');
        return this.setRecording({ paused: true, until });
      }
      case 'resume_recording':
        return this.recording.paused ? this.setRecording({ paused: false, until: null }) : { ...this.recording };
      case 'toggle_window':
        this.windowShown = !this.windowShown;
        this.emit(this.windowShown ? 'toggle-panel' : 'hide-panel');
        return null;
      case 'quit_app':
        this.quitRequested = true;
        return null;
      case 'download_update':
        for (const percent of [0, 50, 100]) this.emit('download-progress', { percent });
        return `/home/user/Downloads/${String(args.url).split('/').pop()}`;
      case 'get_clip_content':
        return this.find(args).content;
      case 'app.ready': {
        this.isReady = true;
        const held = this.held.splice(0);
        for (const [name, json] of held) this.sink?.(name, json);
        return null;
      }
      case 'app.version':
        return this.version;
      case 'app.config':
        return this.config;
      case 'os.arch':
        return this.arch;
      case 'window.composited':
        return this.composited;
      case 'clipboard.write_text':
        this.clipboardText = String(args.text);
        return null;
      case 'hotkey.register': {
        const accelerator = String(args.accelerator ?? '');
        if (!accelerator) throw new Error('Invalid accelerator');
        this.hotkeys.add(accelerator);
        return null;
      }
      case 'hotkey.unregister':
        this.hotkeys.delete(String(args.accelerator ?? ''));
        return null;
      case 'hotkey.panel': {
        const accelerator = String(args.accelerator ?? '');
        if (accelerator && !/^[\w+]+$/.test(accelerator)) throw new Error(`Invalid accelerator "${accelerator}"`);
        this.panelHotkey = accelerator;
        return null;
      }
      case 'window.painted':
        this.paintedCount += 1;
        return null;
      case 'hotkey.unregister_all':
        this.hotkeys.clear();
        return null;
      case 'opener.open_url':
        if (!/^((mailto:\w+)|(tel:\w+)|(https?:\/\/\w+)).+/.test(String(args.url))) {
          throw new Error(`Not allowed to open url ${String(args.url)}`);
        }
        return null;
      default:
        throw new Error(`Command ${cmd} not found`);
    }
  }

  /** A Transport for the bridge that talks to this model directly. */
  transport(): Transport {
    return {
      post: (message) => this.handle(message),
      connect: (sink) => {
        this.sink = sink;
        return () => {
          if (this.sink === sink) this.sink = null;
        };
      },
    };
  }

  /**
   * Makes this model answer the page the way the shell does: `window.webkit.messageHandlers.vessly` for commands
   * and `window.__vesslyEvent` for events (the page's bridge installs that function itself).
   */
  installInWindow(win: Window = window): void {
    const w = win as unknown as {
      webkit?: unknown;
      __vesslyEvent?: (name: string, json: string) => void;
    };
    w.webkit = { messageHandlers: { vessly: { postMessage: (m: CommandMessage) => this.handle(m) } } };
    this.sink = (name, json) => w.__vesslyEvent?.(name, json);
  }
}
