// A long conversation read a window at a time: the backend keeps one reading
// of the chat and answers `{ total, messageCount, mediaCount, textBytes,
// offset, messages }` for `{ offset, limit }` (with an optional `query` and
// `filter`, whose selection is searched over the whole chat). The page holds
// the windows near the view only, fetched as the view moves; everything that
// needs the whole chat asks for it (`load_all`, `for_each_slice`).

// From this many messages (the chat list's count) a conversation is read in
// windows; below it, the one call's list is as fast and simpler.
export const windowed_from = 20000;

// Messages per window, windows kept at most, and calls in flight at once for
// the rows near the view and in all (a drag leaves calls for places it passed).
const chunk = 500;
const kept_chunks = 12;
const in_flight_near = 3;
const in_flight_max = 8;

export function reads_in_windows(message_count) {
  return Number(message_count ?? 0) >= windowed_from;
}

// `fetch(args)` invokes the command with the chat's arguments plus `args`
// (offset, limit, and the selection's query and filter) and resolves the
// window answer. `on_change` is called after each window arrives.
export class MessageWindows {
  constructor(fetch, { query = "", filter = "all" } = {}) {
    this.fetch = fetch;
    this.selection = { query, filter };
    this.total = 0;
    this.messageCount = 0;
    this.mediaCount = 0;
    this.textBytes = 0;
    this.chunks = new Map();
    this.pending = new Set();
    this.wanted = { start: 0, end: 0 };
    this.listeners = new Set();
    this.closed = false;
    this.failure = null;
  }

  ask(offset, limit) {
    const args = { offset, limit };
    if (this.selection.query !== "") args.query = this.selection.query;
    if (this.selection.filter !== "all") args.filter = this.selection.filter;
    return this.fetch(args);
  }

  take(answer) {
    this.total = Number(answer?.total ?? 0);
    this.messageCount = Number(answer?.messageCount ?? 0);
    this.mediaCount = Number(answer?.mediaCount ?? 0);
    this.textBytes = Number(answer?.textBytes ?? 0);
    const offset = Number(answer?.offset ?? 0);
    const messages = Array.isArray(answer?.messages) ? answer.messages : [];
    for (let at = 0; at < messages.length; at += chunk) this.chunks.set(Math.floor((offset + at) / chunk), messages.slice(at, at + chunk));
  }

  // The first window: the newest rows when `from_end` (the view opens on
  // them), else the oldest. `estimated` (the chat list's count) places the
  // newest without a call for the total; a wrong estimate costs one more.
  async open({ estimated = 0, from_end = true } = {}) {
    const last_chunk_of = (count) => Math.max(0, Math.floor((count - 1) / chunk) * chunk);
    const first = from_end ? last_chunk_of(estimated) : 0;
    let answer = await this.ask(first, chunk);
    if (from_end && Number(answer?.total ?? 0) > 0 && last_chunk_of(answer.total) !== first) answer = await this.ask(last_chunk_of(answer.total), chunk);
    this.take(answer);
    if (from_end && this.total > 0) this.want(Math.max(0, this.total - chunk), this.total);
    return this;
  }

  at(index) {
    const rows = this.chunks.get(Math.floor(index / chunk));
    return rows ? rows[index % chunk] : undefined;
  }

  has(index) {
    return this.at(index) !== undefined;
  }

  subscribe(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  close() {
    this.closed = true;
    this.listeners.clear();
  }

  // Rows `start` to `end` are near the view: their windows are fetched, the
  // nearest first, a few calls at a time; windows far from them are let go.
  want(start, end) {
    if (this.closed) return;
    this.wanted = { start: Math.max(0, start), end: Math.min(this.total, end) };
    this.pump();
  }

  missing() {
    const { start, end } = this.wanted;
    if (end <= start) return [];
    const first = Math.floor(start / chunk);
    const last = Math.floor((end - 1) / chunk);
    const middle = (first + last) / 2;
    const list = [];
    for (let c = first; c <= last; c += 1) if (!this.chunks.has(c) && !this.pending.has(c)) list.push(c);
    return list.sort((a, b) => Math.abs(a - middle) - Math.abs(b - middle));
  }

  pump() {
    const { start, end } = this.wanted;
    const near = (c) => c >= Math.floor(start / chunk) && c <= Math.floor((end - 1) / chunk);
    for (const c of this.missing()) {
      if (this.pending.size >= in_flight_max || [...this.pending].filter(near).length >= in_flight_near) break;
      this.pending.add(c);
      this.ask(c * chunk, chunk).then(
        (answer) => {
          this.pending.delete(c);
          if (this.closed) return;
          this.take(answer);
          this.forget_far();
          for (const listener of this.listeners) listener();
          this.pump();
        },
        (error) => {
          this.pending.delete(c);
          if (this.closed) return;
          this.failure = error;
          for (const listener of this.listeners) listener();
        },
      );
    }
  }

  forget_far() {
    if (this.chunks.size <= kept_chunks) return;
    const middle = (this.wanted.start + this.wanted.end) / 2 / chunk;
    const order = [...this.chunks.keys()].sort((a, b) => Math.abs(b - middle) - Math.abs(a - middle));
    for (const c of order.slice(0, this.chunks.size - kept_chunks)) this.chunks.delete(c);
  }

  // Every message of the selection, `slice` at a time, in order: `each`
  // gets each slice's list; stops early (false) once `isCancelled` says so.
  async for_each_slice(each, { slice = 10000, yieldNow = async () => {}, isCancelled = () => false } = {}) {
    for (let offset = 0; offset < this.total; offset += slice) {
      await yieldNow();
      if (isCancelled() || this.closed) return false;
      const answer = await this.ask(offset, slice);
      if (isCancelled() || this.closed) return false;
      const messages = Array.isArray(answer?.messages) ? answer.messages : [];
      each(messages, offset);
      if (messages.length === 0) break;
    }
    return true;
  }

  // The whole selection in one list (a transcript, a file of the chat).
  async load_all(options = {}) {
    const all = [];
    const done = await this.for_each_slice((messages) => {
      for (const message of messages) all.push(message);
    }, options);
    return done ? all : null;
  }
}
