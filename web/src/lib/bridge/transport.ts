// How the bridge reaches the native side. The bridge takes a Transport so tests can hand it a fake.

export interface CommandMessage {
  cmd: string;
  args: Record<string, unknown>;
}

export interface Transport {
  /** Sends one command; resolves with the answer's JSON text (or null/undefined for no value), rejects with an Error. */
  post(message: CommandMessage): Promise<string | null | undefined>;
  /** Installs the one receiver of core events (name, JSON text). Returns a function that removes it. */
  connect(sink: (name: string, json: string) => void): () => void;
}

interface WebkitHandler {
  postMessage(message: CommandMessage): Promise<unknown>;
}

interface VesslyWindow {
  webkit?: { messageHandlers?: { vessly?: WebkitHandler } };
  __vesslyEvent?: (name: string, json: string) => void;
}

/** True when the page runs inside the shell (or under a stand-in that provides the same message handler). */
export function hasWebkitChannel(win: Window = window): boolean {
  return typeof (win as unknown as VesslyWindow).webkit?.messageHandlers?.vessly?.postMessage === 'function';
}

/**
 * The shell's channel: commands go to the script-message handler "vessly" whose promise resolves with JSON text;
 * the shell delivers events by evaluating `window.__vesslyEvent(name, json)`.
 */
export function webkitTransport(win: Window = window): Transport {
  const w = win as unknown as VesslyWindow;
  return {
    async post(message) {
      const handler = w.webkit?.messageHandlers?.vessly;
      if (!handler) throw new Error('The native channel is not available');
      const answer = await handler.postMessage(message);
      if (answer === undefined || answer === null) return null;
      return typeof answer === 'string' ? answer : JSON.stringify(answer);
    },
    connect(sink) {
      w.__vesslyEvent = sink;
      return () => {
        if (w.__vesslyEvent === sink) delete w.__vesslyEvent;
      };
    },
  };
}
