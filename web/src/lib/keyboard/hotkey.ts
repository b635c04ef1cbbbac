// Keeps the panel's hotkey of the settings in force in the shell. The shell registers it itself at start and
// whenever the settings are saved, and toggles the panel on each press with or without a page; the page sets it
// as soon as the recorder records a new one (before the save) to show why it failed, and lifts it while the
// recorder listens. Setting, pausing and resuming run as one serial chain of jobs; each job re-reads the state
// when it starts.
import { setPanelHotkey } from '../bridge';
import { showToast } from '../components/toast.svelte';
import { log } from '../log';
import { TARGET_OS } from '../update/manifest';

export class HotkeyManager {
  registered = '';
  paused = false;
  private queue: Promise<void> = Promise.resolve();

  constructor(private readonly currentHotkey: () => string) {}

  /** The settings in force changed (also called once with the initial settings). */
  onSettings(hotkey: string): void {
    if (!hotkey || hotkey === this.registered || this.paused) return;
    this.enqueue(() => this.register(hotkey));
  }

  /** Lifts the hotkey while the hotkey recorder listens, and sets it again afterwards. */
  setPaused(paused: boolean): void {
    this.paused = paused;
    this.enqueue(() => (paused ? this.pause() : this.resume()));
  }

  /** Resolves once every queued job has ended. */
  idle(): Promise<void> {
    return this.queue;
  }

  /** The page root goes away; the hotkey stays with the shell, unless the recorder had lifted it. */
  dispose(): void {
    if (this.paused) setPanelHotkey(this.currentHotkey()).catch(() => {});
    this.registered = '';
  }

  private enqueue(job: () => Promise<void>): void {
    this.queue = this.queue.then(job, job).catch(() => {});
  }

  private async register(wanted: string): Promise<void> {
    if (wanted === this.registered) return;
    try {
      await setPanelHotkey(wanted);
      this.registered = wanted;
      log.info(`Hotkey registered: ${wanted}`);
    } catch (error) {
      log.error('Failed to register hotkey', error);
      this.registered = '';
      const text = (error instanceof Error ? error.message : String(error)).toLowerCase();
      // Only macOS asks the user for a permission; on X11 a key another program holds fails with "access"
      // too, and that is a conflict.
      const permission = text.includes('permission') || text.includes('denied') || text.includes('access');
      if (TARGET_OS === 'macos' && permission) {
        showToast('Vessly needs Accessibility permission in System Settings > Privacy & Security', 'error');
      } else {
        showToast(`"${wanted}" conflicts with a system shortcut. Try a different combination.`, 'error');
      }
    }
  }

  private async pause(): Promise<void> {
    try {
      await setPanelHotkey('');
    } catch (error) {
      log.error('Failed to toggle hotkey', error);
    }
    this.registered = '';
  }

  private async resume(): Promise<void> {
    try {
      const hotkey = this.currentHotkey();
      if (hotkey && !this.registered) {
        await setPanelHotkey(hotkey);
        this.registered = hotkey;
      }
    } catch (error) {
      log.error('Failed to toggle hotkey', error);
      this.registered = '';
    }
  }
}
