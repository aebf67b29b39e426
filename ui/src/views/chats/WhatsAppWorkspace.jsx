// A WhatsApp tab with a backup: the chat list beside the reading pane; and
// the two pieces of the shell's frame that the WhatsApp state feeds.
import { TableIcon } from "../../components/icons.jsx";
import { use_language } from "../../components/LanguageProvider.jsx";
import "../../styles/chats.css";
import { ChatListView } from "./ChatListView.jsx";
import { MessageView } from "./MessageView.jsx";
import { is_whatsapp_tab } from "./use_whatsapp.js";

export function WhatsAppWorkspace({ whatsapp, backupPath }) {
  const chat = whatsapp.chats.find((c) => c.jid === whatsapp.selectedChatJid) ?? null;
  return (
    <div className="split-workspace whatsapp-workspace">
      <ChatListView
        chats={whatsapp.chats}
        selectedChatJid={whatsapp.selectedChatJid}
        onSelectChat={whatsapp.setSelectedChatJid}
        selectedJidsForExport={whatsapp.exportSelection}
        onToggleSelectJid={whatsapp.toggleSelectJid}
        onSelectAll={whatsapp.selectAll}
        onDeselectAll={whatsapp.deselectAll}
        onExportCsv={() => whatsapp.exportCsv()}
        onExportJson={whatsapp.exportJson}
        isExporting={whatsapp.isExporting}
      />
      <MessageView
        chat={chat}
        messages={whatsapp.messages}
        windows={whatsapp.messageWindows}
        isLoadingMessages={whatsapp.isLoadingMessages}
        onExportCurrentChat={() => chat && whatsapp.exportCsv([chat.jid])}
        isExporting={whatsapp.isExporting}
        backupPath={backupPath}
        accountType={whatsapp.accountType}
      />
    </div>
  );
}

// The loading line or the notice above the WhatsApp and contacts views.
export function ChatNoticeBanner({ tab, whatsapp }) {
  const { t } = use_language();
  if (!is_whatsapp_tab(tab) && tab !== "leads") return null;
  if (!whatsapp.isLoadingChats && !whatsapp.chatNotice) return null;
  return (
    <div className="notice-banner chat-notice" role="status">
      {whatsapp.isLoadingChats ? t.common.loading : whatsapp.chatNotice}
    </div>
  );
}

// The header's customer-list export of the WhatsApp tabs and the contacts tab.
export function CrmExportButton({ tab, whatsapp, hasBackup }) {
  const { t } = use_language();
  if (!hasBackup || (!is_whatsapp_tab(tab) && tab !== "leads")) return null;
  return (
    <button
      type="button"
      className="btn btn-secondary header-btn crm-export-button"
      title={whatsapp.isExporting ? t.common.exportRunning : whatsapp.chats.length === 0 ? t.leads.noChatsToExport : t.leads.subtitle}
      aria-label={t.header.exportCrm}
      disabled={whatsapp.isExporting || whatsapp.chats.length === 0}
      onClick={whatsapp.exportLeads}
    >
      <TableIcon size={15} />
      <span className="btn-label">{t.header.exportCrm}</span>
    </button>
  );
}
