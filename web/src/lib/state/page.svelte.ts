// The page root's wiring: core events (panel, stored copies), theme, global accelerator, focus loss and keys.
// Kept apart from App.svelte so tests can start and stop it without drawing anything.
import { untrack } from 'svelte';
import { isComposited, listen, panelPainted, ready } from '../bridge';
import { FocusLoss } from '../keyboard/focus';
import { HotkeyManager } from '../keyboard/hotkey';
import { handleKeydown } from '../keyboard/keymap';
import { cancelAfterPasteHide } from './actions.svelte';
import { log } from '../log';
import { applyTheme } from '../theme/theme';
import { app, loadSettings } from './app.svelte';
import { onClipNotSaved, onClipSaved } from './capture';
import { loadRecordingState, onRecordingState } from './recording.svelte';

export const TOGGLE_GUARD_MS = 300;

export interface Page {
  /** Pauses the global accelerator while the hotkey recorder listens. */
  setHotkeyPaused(paused: boolean): void;
  hotkeys: HotkeyManager;
  /** Releases every subscription and listener, cancels the focus-loss timer and unregisters the accelerator. */
  stop(): void;
}

export function startPage(win: Window = window): Page {
  const cleanups: (() => void)[] = [];
  let justToggled = false;
  let toggleTimer: ReturnType<typeof setTimeout> | null = null;
  const focus = new FocusLoss(() => justToggled);

  // The shell covers a panel it shows with a plain panel of its own until the page has drawn the history of
  // this show (never the list of an earlier one): after the list arrived and two frames later.
  const nextFrame = () =>
    new Promise<void>((resolve) => (win.requestAnimationFrame ? win.requestAnimationFrame(() => resolve()) : setTimeout(resolve, 16)));
  const announcePainted = () => {
    app.painted = app.shown
      .then(nextFrame)
      .then(nextFrame)
      .then(() => (app.isVisible ? panelPainted() : null))
      .then(
        () => undefined,
        (error) => log.warn('The shell did not take the painted signal', error),
      );
  };

  cleanups.push(
    listen('toggle-panel', () => {
      cancelAfterPasteHide();
      focus.cancel();
      justToggled = true;
      app.isVisible = !app.isVisible;
      if (toggleTimer !== null) clearTimeout(toggleTimer);
      toggleTimer = setTimeout(() => {
        justToggled = false;
        toggleTimer = null;
      }, TOGGLE_GUARD_MS);
      if (app.isVisible) announcePainted();
    }),
    listen('hide-panel', () => {
      cancelAfterPasteHide();
      focus.cancel();
      app.isVisible = false;
      app.currentView = 'clips';
    }),
    listen('open-settings', () => {
      app.isVisible = true;
      app.currentView = 'settings';
      announcePainted();
    }),
  );

  // The shell binds the saved hotkey itself; the page hands it over only once it knows the saved settings,
  // never the built-in default in between (which could take another program's key for a moment).
  let settingsLoaded = false;
  let stopped = false;
  const settingsLoading = loadSettings().finally(() => {
    settingsLoaded = true;
  });

  // The shell toggles the panel on its hotkey by itself; the page only keeps the accelerator of its settings
  // in force and tells why one fails. The key grab of the hotkey takes the focus from the panel a moment
  // before the shell hides it; hide-panel cancels the focus-loss hiding that blur started.
  const hotkeys = new HotkeyManager(() => app.settings.hotkey);

  const stopEffects = $effect.root(() => {
    // The theme follows the settings in force, and the system preference while it is "system".
    $effect(() => {
      const theme = app.settings.theme;
      return untrack(() => applyTheme(theme));
    });
    // Runs again on every change of the hotkey in force (the recorder sets it before the save).
    $effect(() => {
      const hotkey = app.settings.hotkey;
      if (settingsLoaded) untrack(() => hotkeys.onSettings(hotkey));
    });
  });
  cleanups.push(stopEffects);
  void settingsLoading.then(() => {
    if (!stopped) hotkeys.onSettings(app.settings.hotkey);
  });

  // The native side stores copies whether or not the page exists; the page only shows what it did.
  cleanups.push(listen('clip-saved', onClipSaved), listen('clip-not-saved', onClipNotSaved));
  cleanups.push(listen('recording-state', onRecordingState));
  void loadRecordingState();

  cleanups.push(listen('window-blur', focus.onBlur), listen('window-focus', focus.onFocus));
  win.addEventListener('blur', focus.onBlur);
  win.addEventListener('focus', focus.onFocus);
  win.addEventListener('keydown', handleKeydown);
  cleanups.push(() => {
    win.removeEventListener('blur', focus.onBlur);
    win.removeEventListener('focus', focus.onFocus);
    win.removeEventListener('keydown', handleKeydown);
  });

  isComposited()
    .then((composited) => {
      app.composited = composited !== false;
    })
    .catch(() => {});

  // Everything listens now: let the shell deliver what it held back.
  ready().catch((error) => log.warn('The shell did not take the ready signal', error));

  return {
    setHotkeyPaused: (paused) => hotkeys.setPaused(paused),
    hotkeys,
    stop() {
      stopped = true;
      for (const cleanup of cleanups.splice(0).reverse()) cleanup();
      focus.cancel();
      if (toggleTimer !== null) clearTimeout(toggleTimer);
      hotkeys.dispose();
    },
  };
}
