// The English dictionary. Its key tree is the Turkish one's, leaf for leaf;
// text functions take the same positional arguments in both.
import { product_name, product_web_address } from "./product.js";

export const en = {
  common: {
    cancel: "Cancel",
    save: "Save",
    close: "Close",
    browse: "Browse...",
    refresh: "Refresh",
    scanning: "Scanning...",
    error: "Error",
    success: "Success",
    warning: "Warning",
    info: "Info",
    loading: "Loading...",
    active: "Active",
    encrypted: "Encrypted",
    items: "items",
    files: "files",
    file: "file",
    bytes: "bytes",
    skipToContent: "Skip to content",
    unknown: "Unavailable",
    units: {
      gb: "GB",
      mb: "MB",
      kb: "KB",
    },
    appName: product_name,
  },
  sidebar: {
    brandCaption: "Professional Management & Analysis",
  },
  header: {
    browserPreviewNotice: "Browser preview · Open the desktop app to access devices and local backups.",
    toggleThemeLight: "Switch to Light Mode",
    toggleThemeDark: "Switch to Dark Mode",
  },
  directBackup: {},
  backupWizard: {},
  noBackup: {},
  onboarding: {},
  customFolder: {},
  whatsapp: {},
  chatList: {},
  messageView: {},
  leads: {},
  photos: {},
  diagnostics: {},
  dashboard: {},
  files: {},
  toast: {
    ariaLabel: "Notifications",
    revealInFinder: "Show in Finder ↗",
    deviceAttached: (connectionType, serial) => `iPhone Connected via ${connectionType} (${serial}...)`,
    deviceDetached: (deviceId) => `Device Disconnected (#${deviceId})`,
  },
  deviceColors: {},
  screen: {},
  calendar: {},
  notes: {},
  reminders: {},
  safari: {},
  instagram: {},
  sms: {},
  timeline: {},
  audit: {},
  unifiedContacts: {},
  confirmDialog: {},
  activity: {
    buttonLabel: "History",
    panelTitle: "Activity History",
    clear: "Clear",
    empty: "No operations recorded in this session yet.",
    emptySubtext: "Backups and exports will appear here.",
    userCancelledDesc: "Cancelled by user",
    types: {
      backup: "Device Backup",
      photo_export: "Photo Export",
      csv_export: "WhatsApp CSV Export",
      json_export: "WhatsApp JSON Export",
      leads_export: "Contacts CSV Export",
      vcard_export: "vCard Contacts Export",
    },
  },
  whatsAppAccess: {},
  passwordPrompt: {},
  apps: {},
  settings: {},
  errors: {
    cancelled: {
      title: "Operation Cancelled",
      message: "Operation was cancelled by user.",
    },
    restartRequired: {
      title: "App Restart Required",
      message: "The interface was updated while the running app service remained on an older version. Quit Quarnel completely and reopen it.",
    },
    locked: {
      title: "iPhone is Locked",
      message: "Unlock your iPhone and keep the display on while retrying the action.",
    },
    trust: {
      title: "Trust Authorization Required",
      message: "Tap “Trust This Computer” on your iPhone screen and enter your passcode.",
    },
    diskSpace: {
      title: "Insufficient Disk Space",
      message: "Not enough free storage on the destination drive. Please connect an external SSD or choose a different folder.",
    },
    permission: {
      title: "Permission Denied",
      message: "You may need to grant Full Disk Access to Quarnel in macOS System Settings > Privacy & Security.",
    },
    encrypted: {
      title: "Encrypted Backup",
      message: "This backup is protected with a password. Use “Unlock Encrypted Backup” in the toolbar and enter the backup password you set in Finder.",
    },
    disconnected: {
      title: "Device Disconnected",
      message: "iPhone disconnected. Please reconnect your USB cable and unlock the device.",
    },
    genericTitle: "Operation Failed",
    genericMessage: "An unexpected error occurred.",
    codes: {
      BACKUP_DIR_NOT_FOUND: {
        title: "Folder Not Found",
        message: "The selected folder does not exist or cannot be read. If it is on an external drive, make sure the drive is connected.",
      },
      BACKUP_NOT_VALID: {
        title: "Not an iPhone Backup",
        message: "No iOS backup (Info.plist + Manifest.db) was found in this folder or its subfolders.",
      },
      BACKUP_EXTRACTED_ARCHIVE: {
        title: "Extracted Archive",
        message: "This folder looks like an extracted archive, not an iOS backup. Choose the folder that contains Manifest.db.",
      },
      BACKUP_CORRUPT: {
        title: "Backup Is Damaged",
        message: "The backup's index files are unreadable. Create a new backup of the device.",
      },
      BACKUP_DELETE_ONLY_INCOMPLETE: {
        title: "Deletion Refused",
        message: "Only incomplete or interrupted backups can be deleted from here.",
      },
      BACKUP_DELETE_FAILED: {
        title: "Could Not Delete Backup",
        message: "The backup folder could not be removed. Check that no other app is using it.",
      },
      BACKUP_ALREADY_RUNNING: {
        title: "Backup Already Running",
        message: "A backup is already in progress. Wait for it to finish or stop it first.",
      },
      BACKUP_ENGINE_MISSING: {
        title: "Backup Engine Missing",
        message: `The bundled backup engine could not be found. Reinstall Quarnel from ${product_web_address}.`,
      },
      BACKUP_TARGET_CREATE_FAILED: {
        title: "Destination Not Available",
        message: "The destination folder could not be created. Choose another location.",
      },
      BACKUP_SPAWN_FAILED: {
        title: "Backup Could Not Start",
        message: "The backup process could not be launched. Restart the app and try again.",
      },
      DISK_SPACE_UNKNOWN: {
        title: "Free Space Unknown",
        message: "The free space of the destination drive could not be determined. Make sure the drive is mounted correctly.",
      },
      DISK_SPACE_INSUFFICIENT: {
        title: "Insufficient Disk Space",
        message: "The destination drive does not have enough free space. Connect an external SSD or choose another folder.",
      },
      TARGET_NOT_WRITABLE: {
        title: "No Write Permission",
        message: "The app is not allowed to write to this folder. Choose Downloads or an external drive.",
      },
      DEVICE_LOCKED: {
        title: "iPhone is Locked",
        message: "Unlock your iPhone with its passcode and keep the screen on.",
      },
      DEVICE_UNREACHABLE: {
        title: "iPhone Not Reachable",
        message: "The connection to the iPhone was lost. Check the cable or Wi-Fi connection and unlock the device.",
      },
      DEVICE_PROTOCOL_FAILED: {
        title: "Communication Error",
        message: "The iPhone did not respond to the backup protocol. Unlock it and connect it with a USB cable if possible.",
      },
      DEVICE_COMMAND_FAILED: {
        title: "Command Not Accepted",
        message: "The iPhone rejected the command. Unlock it and try again.",
      },
      HELPER_TOOL_MISSING: {
        title: "Component Missing",
        message: `A bundled helper component is missing. Reinstall Quarnel from ${product_web_address}.`,
      },
      SCREEN_CAPTURE_UNAVAILABLE: {
        title: "Screen Capture Unavailable",
        message: "The screenshot tool needs the iPhone's Developer Disk Image to be mounted. iOS 17 and later no longer offer it a screenshot service, so screenshots of those devices are not available.",
      },
      SCREEN_CAPTURE_FAILED: {
        title: "Screenshot Failed",
        message: "The iPhone did not return a screenshot. Unlock it and try again.",
      },
      XCODE_TOOLS_REQUIRED: {
        title: "Xcode Required",
        message: "This detail is provided by Apple's CoreDevice tools, which ship with Xcode. Install Xcode to enable it.",
      },
      WRONG_BACKUP_PASSWORD: {
        title: "Wrong Password",
        message: "The backup password is incorrect. It is the password set in Finder for encrypted backups — not your Apple ID or device passcode.",
      },
      FILE_WRITE_FAILED: {
        title: "Could Not Save File",
        message: "The file could not be written. Check free space and folder permissions.",
      },
      HOME_DIR_MISSING: {
        title: "Home Folder Unavailable",
        message: "Your macOS home folder could not be located.",
      },
      SETTINGS_OPEN_FAILED: {
        title: "Could Not Open",
        message: "The requested macOS app or settings pane could not be opened.",
      },
      TRUST_PENDING: {
        title: "Waiting for Trust",
        message: "Tap “Trust” on the iPhone screen, enter your passcode, and try again.",
      },
      PAIRING_FAILED: {
        title: "Pairing Failed",
        message: "The iPhone does not trust this Mac yet. Unlock it, accept “Trust This Computer”, and try again.",
      },
      BACKUP_SNAPSHOT_INCOMPLETE: {
        title: "Backup Incomplete",
        message: "The backup process ended, but the backup was not marked as finished by iOS, so it is not considered reliable.",
      },
      BACKUP_NOT_VERIFIED: {
        title: "Backup Not Verified",
        message: "The backup process ended, but no verified backup folder was found at the destination. Check the destination manually.",
      },
      BACKUP_STOPPED_UNEXPECTEDLY: {
        title: "Backup Stopped Unexpectedly",
        message: "The backup engine stopped before finishing. See the technical details for its last output.",
      },
      NO_ACTIVE_BACKUP: {
        title: "No Backup Running",
        message: "There is no backup running right now.",
      },
    },
    technicalDetails: "Technical details",
  },
  app: {
    errorBoundary: {
      title: "A Rendering Error Occurred",
      message: "An unexpected error occurred while rendering this component. Other parts of the app remain functional.",
      retry: "Retry",
      copyError: "Copy Error",
      copied: "Copied",
      showDetails: "Show Error Details",
    },
    bridgeCheck: {
      heading: "Bridge check",
      transport: "Transport",
      transports: {
        shell: "Desktop shell",
        testserver: "Test server",
        none: "Browser preview",
      },
      defaultExportDir: "Default export folder",
      events: "Events",
      eventsConnecting: "Connecting to device events...",
      eventsListening: "Listening for device events",
      commandLabel: "Command",
      run: "Run",
      result: "Result",
      dialogButton: "Open a confirmation dialog",
      dialogTitle: "Confirmation dialog",
      dialogMessage: "This dialog keeps the keyboard focus inside itself.\nEscape or a button closes it.",
      dialogConfirm: "Confirm",
      dialogConfirmed: "Confirmed.",
    },
  },
  backupStatus: {},
  updater: {},
};
