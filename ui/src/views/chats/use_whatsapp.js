// The WhatsApp state of the application shell: which accounts the effective
// backup holds, the chats of the chosen account and the messages of the
// selected chat, the export selection and the three backend exports. Every
// load is dropped when its inputs change, so a superseded answer is ignored.
// What is shown is worded at render: a language switch reads nothing again.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { is_desktop_shell } from "../../bridge/index.js";
import { failure_shown, is_cancellation_error } from "../../lib/errors.js";
import { cmd } from "../../lib/commands.js";
import { unique_chats } from "../../lib/chats.js";
import { MessageWindows, reads_in_windows } from "../../lib/message_windows.js";
import { use_command } from "../../components/use_command.js";

const no_messages = Object.freeze([]);
const whatsapp_tabs = ["whatsapp", "whatsapp_business"];
const tab_of_account = { standard: "whatsapp", business: "whatsapp_business" };

export const is_whatsapp_tab = (tab) => whatsapp_tabs.includes(tab);

// The words of the chat list's notice in the language shown now.
function notice_text(notice, t, language) {
  if (!notice) return null;
  if (notice.failure !== undefined) return t.toast.chatParseFailed(failure_shown(notice.failure, language).error);
  return { live: t.whatsapp.liveAccessBlocked, locked: t.app.encryptedLockedChats, absent: t.whatsapp.noDbFound }[notice.kind];
}

const no_list = Object.freeze([]);

function best_account(accounts) {
  return accounts.reduce((best, account) => ((account.chatCount ?? 0) > (best.chatCount ?? 0) ? account : best), accounts[0]);
}

export function use_whatsapp({ effectiveBackup, backupUnlocked, activeTab, setActiveTab, liveMode, activeDevice, language, t, show_toast, record_activity }) {
  // The accounts and the chats with the backup (and account) they were read
  // for: a figure of the backup shown before never stands for this one's.
  const [accounts_read, set_accounts_read] = useState({ of: null, list: no_list });
  const [accountsLoaded, set_accounts_loaded] = useState(false);
  const [accountType, setAccountType] = useState("standard");
  const [chats_read, set_chats_read] = useState({ of: null, list: no_list, failed: false });
  const [selectedChatJid, setSelectedChatJid] = useState(null);
  // A chat another view asked to open; read by the next chat load only.
  const pending_ref = useRef(null);
  // The selection while the chats reload: cleared on screen, kept when the
  // new list still holds it.
  const previous_ref = useRef(null);
  const selected_ref = useRef(null);
  selected_ref.current = selectedChatJid;
  // The messages with the chat they were read for, so that a switch of chats
  // never shows the previous chat's rows under the new header.
  // A long chat comes as its windows (`windows`, list empty).
  const [loaded_messages, set_loaded_messages] = useState({ key: null, list: [], windows: null });
  const chats_ref = useRef([]);
  const account_load = use_command();
  const chat_load = use_command();
  const message_load = use_command();
  const { run: run_accounts, drop: drop_accounts } = account_load;
  const { run: run_chats, drop: drop_chats } = chat_load;
  const { run: run_messages, drop: drop_messages, call: call_messages } = message_load;
  // The texts of the moment a late answer arrives in.
  const t_ref = useRef(t);
  t_ref.current = t;
  const [exportSelection, set_export_selection] = useState(() => new Set());
  // Why the list is empty: { kind } of a state, or { failure } of a read.
  const [chat_notice, set_chat_notice] = useState(null);
  const exporting = use_command();
  const isExporting = exporting.busy;

  const backup_path = effectiveBackup?.path ?? null;
  const accounts = accounts_read.of === backup_path ? accounts_read.list : no_list;
  const chats_key = `${backup_path}|${accountType}`;
  const chats = chats_read.of === chats_key ? chats_read.list : no_list;
  const chats_failed = chats_read.of === chats_key && chats_read.failed;
  const encrypted = Boolean(effectiveBackup?.isEncrypted);
  const readable = Boolean(effectiveBackup) && (!encrypted || backupUnlocked);
  const in_shell = is_desktop_shell();

  // Account discovery.
  useEffect(() => {
    if (!backup_path || !in_shell || !readable) {
      set_accounts_read({ of: null, list: no_list });
      set_accounts_loaded(false);
      return undefined;
    }
    set_accounts_loaded(false);
    run_accounts(cmd.get_available_whatsapp_accounts, { backupPath: backup_path }).then((answer) => {
      if (answer.stale) return;
      if (!answer.ok) {
        set_accounts_loaded(true);
        console.error("Failed to query available WhatsApp accounts:", answer.failure);
        return;
      }
      const found = Array.isArray(answer.value) ? answer.value : [];
      set_accounts_read({ of: backup_path, list: found });
      set_accounts_loaded(true);
      if (found.length === 0) return;
      const best = best_account(found);
      setAccountType((type) => (found.some((a) => a.accountType === type) ? type : best.accountType));
      setActiveTab((tab) => {
        if (!is_whatsapp_tab(tab)) return tab;
        const wanted = tab === "whatsapp" ? "standard" : "business";
        return found.some((a) => a.accountType === wanted) ? tab : tab_of_account[best.accountType];
      });
    });
    return drop_accounts;
  }, [backup_path, readable, in_shell, setActiveTab, run_accounts, drop_accounts]);

  const chats_tab = is_whatsapp_tab(activeTab) || activeTab === "leads";
  // The index's probe may miss a store that the accounts found (and the
  // overview counts): only when neither finds one is there none. Until the
  // accounts answer, null: wait.
  const whatsapp_absent =
    !encrypted && effectiveBackup?.hasWhatsapp === false ? (accountsLoaded ? accounts.length === 0 : null) : false;

  // Chat loading.
  useEffect(() => {
    if (!chats_tab) return undefined;
    set_chats_read({ of: null, list: no_list, failed: false });
    set_loaded_messages({ key: null, list: [], windows: null });
    set_export_selection(new Set());
    set_chat_notice(null);
    previous_ref.current = selected_ref.current;
    if (!pending_ref.current) setSelectedChatJid(null);
    if (!backup_path || !in_shell) {
      if (liveMode && activeDevice) set_chat_notice({ kind: "live" });
      return undefined;
    }
    if (encrypted && !backupUnlocked) {
      set_chat_notice({ kind: "locked" });
      return undefined;
    }
    if (whatsapp_absent === null) return undefined;
    if (whatsapp_absent) {
      set_chat_notice({ kind: "absent" });
      return undefined;
    }
    run_chats(cmd.get_whatsapp_chats, { backupPath: backup_path, accountType }).then((answer) => {
      if (answer.stale) return;
      if (!answer.ok) {
        set_chat_notice({ failure: answer.failure });
        set_chats_read({ of: chats_key, list: no_list, failed: true });
        return;
      }
      const found = unique_chats(Array.isArray(answer.value) ? answer.value : []);
      chats_ref.current = found;
      set_chats_read({ of: chats_key, list: found, failed: false });
      const pending = pending_ref.current;
      const previous = previous_ref.current;
      pending_ref.current = null;
      const has = (jid) => Boolean(jid) && found.some((chat) => chat.jid === jid);
      if (has(pending)) setSelectedChatJid(pending);
      else setSelectedChatJid(has(previous) ? previous : (found[0]?.jid ?? null));
    });
    return drop_chats;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chats_tab, activeTab, backup_path, encrypted, backupUnlocked, whatsapp_absent, liveMode, activeDevice, accountType, in_shell]);

  // Message loading.
  const messages_key = `${backup_path}|${accountType}|${selectedChatJid}`;
  const messages = loaded_messages.key === messages_key ? loaded_messages.list : no_messages;
  const message_windows = loaded_messages.key === messages_key ? loaded_messages.windows : null;
  const reads_messages = is_whatsapp_tab(activeTab) && Boolean(backup_path) && Boolean(selectedChatJid) && in_shell;
  // The chat whose read failed: it is no longer loading.
  const [failed_key, set_failed_key] = useState(null);
  // A chat just chosen is loading from its first render on, before the read
  // has even started: never an empty chat for a moment.
  const loading_messages = message_load.busy || (reads_messages && loaded_messages.key !== messages_key && failed_key !== messages_key);
  useEffect(() => {
    set_loaded_messages({ key: null, list: [], windows: null });
    set_failed_key(null);
    if (!reads_messages) return undefined;
    const key = messages_key;
    const chat_args = { backupPath: backup_path, chatJid: selectedChatJid, accountType };
    const failed = (answer) => {
      if (answer.ok || answer.stale) return;
      set_failed_key(key);
      show_toast(t_ref.current.toast.messagesLoadFailed(answer.error), "error");
    };
    const estimated = chats_ref.current.find((chat) => chat.jid === selectedChatJid)?.messageCount;
    if (reads_in_windows(estimated)) {
      // The rows near the view first: the chat's newest window, the rest as
      // the view moves.
      const windows = new MessageWindows((args) => call_messages(cmd.get_whatsapp_messages, { ...chat_args, ...args }));
      message_load.track(() => windows.open({ estimated })).then((answer) => {
        if (answer.ok) set_loaded_messages({ key, list: no_messages, windows });
        else failed(answer);
      });
      return () => {
        windows.close();
        drop_messages();
      };
    }
    run_messages(cmd.get_whatsapp_messages, chat_args).then((answer) => {
      if (answer.ok) set_loaded_messages({ key, list: Array.isArray(answer.value) ? answer.value : [], windows: null });
      else failed(answer);
    });
    return drop_messages;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [backup_path, selectedChatJid, activeTab, accountType, in_shell]);

  const toggleSelectJid = useCallback((jid) => {
    set_export_selection((selection) => {
      const next = new Set(selection);
      if (next.has(jid)) next.delete(jid);
      else next.add(jid);
      return next;
    });
  }, []);
  const selectAll = useCallback((jids) => set_export_selection(new Set(jids)), []);
  const deselectAll = useCallback(() => set_export_selection(new Set()), []);

  // One backend export: the default folder, the command, then its toast and
  // activity.
  async function run_export({ command, args, type, onSuccess, failedToast }) {
    const answer = await exporting.track(async (_current, call) => {
      const outputDir = await call(cmd.get_default_export_dir, {});
      onSuccess(await call(command, { backupPath: backup_path, outputDir, ...args, accountType }));
    });
    if (!answer.ok) {
      const text = answer.error;
      if (is_cancellation_error(answer.failure)) {
        record_activity({ type, title: t.activity.types[type], description: t.activity.userCancelledDesc, status: "cancelled" });
      } else {
        show_toast(failedToast(text), "error");
        record_activity({ type, title: t.activity.types[type], description: text, status: "error", error: text });
      }
    }
  }

  // CSV (of `jids`, else the selection) or JSON (of the selection).
  async function export_chats(kind, jids) {
    if (!backup_path) return;
    if (jids.length === 0) {
      show_toast(t.toast.selectChatFirst, "error");
      return;
    }
    const csv = kind === "csv";
    const type = csv ? "csv_export" : "json_export";
    await run_export({
      command: csv ? cmd.export_whatsapp_csv : cmd.export_whatsapp_json,
      args: { chatJids: jids },
      type,
      failedToast: t.toast.exportFailed,
      onSuccess: (result) => {
        const chats_count = result.exportedChatsCount;
        const messages_count = result.totalMessagesCount;
        show_toast(csv ? t.toast.csvExported(chats_count, messages_count) : t.toast.jsonExported(chats_count), "success", result.exportPath);
        record_activity({
          type,
          title: t.activity.types[type],
          description: csv ? t.activity.chatsMessagesDesc(chats_count, messages_count) : t.activity.chatsCountDesc(chats_count),
          status: "success",
          path: result.exportPath,
        });
      },
    });
  }
  const exportCsv = (jids = [...exportSelection]) => export_chats("csv", jids);
  const exportJson = () => export_chats("json", [...exportSelection]);

  async function exportLeads() {
    if (!backup_path) return;
    await run_export({
      command: cmd.export_whatsapp_leads,
      args: {},
      type: "leads_export",
      failedToast: t.toast.leadsExportFailed,
      onSuccess: (result) => {
        show_toast(t.toast.leadsExported(result.exportedChatsCount), "success", result.exportPath);
        record_activity({
          type: "leads_export",
          title: t.activity.types.leads_export,
          description: t.activity.leadsCountDesc(result.exportedChatsCount),
          status: "success",
          path: result.exportPath,
        });
      },
    });
  }

  // Another view asks for a chat: it opens on the standard tab, the account
  // type as it is.
  const openChat = useCallback(
    (jid) => {
      pending_ref.current = jid;
      setSelectedChatJid(jid);
      setActiveTab("whatsapp");
    },
    [setActiveTab],
  );

  const counts = useMemo(() => {
    const count_of = (type) => {
      // A store the chat list could not read has no count to show.
      if (accountType === type && chats_failed) return 0;
      const account = accounts.find((a) => a.accountType === type);
      if (account) return account.chatCount ?? 0;
      return accountType === type ? chats.length : 0;
    };
    return {
      standard: count_of("standard"),
      business: count_of("business"),
      hasStandard: !accountsLoaded || accounts.some((a) => a.accountType === "standard"),
      hasBusiness: accounts.some((a) => a.accountType === "business"),
    };
  }, [accounts, accountsLoaded, accountType, chats.length, chats_failed]);

  return {
    accounts,
    accountsLoaded,
    accountType,
    setAccountType,
    chats,
    selectedChatJid,
    setSelectedChatJid,
    messages,
    messageWindows: message_windows,
    isLoadingChats: chat_load.busy,
    isLoadingMessages: loading_messages,
    exportSelection,
    toggleSelectJid,
    selectAll,
    deselectAll,
    chatNotice: notice_text(chat_notice, t, language),
    isExporting,
    exportCsv,
    exportJson,
    exportLeads,
    openChat,
    counts,
  };
}
