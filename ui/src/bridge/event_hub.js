// Listeners of backend events by name. Each listener gets the object
// {event: NAME, payload: VALUE}; one failing listener does not keep the
// event from the others.
export function create_event_hub() {
  const listeners = new Map();

  return {
    add(name, handler) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      // A wrapper per subscription, so the same handler subscribed twice is
      // also called twice and unsubscribed one at a time.
      const entry = (message) => handler(message);
      listeners.get(name).add(entry);
      return () => {
        const set = listeners.get(name);
        if (!set) return;
        set.delete(entry);
        if (set.size === 0) listeners.delete(name);
      };
    },
    dispatch(name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const entry of [...set]) {
        try {
          entry({ event: name, payload });
        } catch (error) {
          console.error(`Listener of event "${name}" failed:`, error);
        }
      }
    },
    count(name) {
      return listeners.get(name)?.size ?? 0;
    },
  };
}
