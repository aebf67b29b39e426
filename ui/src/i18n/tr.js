// The Turkish dictionary, the fallback of every lookup. Its key tree is the
// English one's, leaf for leaf; text functions take the same positional
// arguments in both.
import { product_name, product_web_address } from "./product.js";

export const tr = {
  common: {
    cancel: "Vazgeç",
    save: "Kaydet",
    close: "Kapat",
    browse: "Gözat...",
    refresh: "Yenile",
    scanning: "Taranıyor...",
    error: "Hata",
    success: "Başarılı",
    warning: "Uyarı",
    info: "Bilgi",
    loading: "Yükleniyor...",
    active: "Aktif",
    encrypted: "Şifreli",
    items: "öğe",
    files: "dosya",
    file: "dosya",
    bytes: "bayt",
    skipToContent: "İçeriğe geç",
    unknown: "Bilinmiyor",
    units: {
      gb: "GB",
      mb: "MB",
      kb: "KB",
    },
    appName: product_name,
  },
  sidebar: {
    brandCaption: "Profesyonel Yönetim ve Analiz",
  },
  header: {
    browserPreviewNotice: "Tarayıcı önizlemesi · Gerçek cihaz ve yedeklere erişmek için masaüstü uygulamasını açın.",
    toggleThemeLight: "Açık Temaya Geç",
    toggleThemeDark: "Koyu Temaya Geç",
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
    ariaLabel: "Bildirimler",
    revealInFinder: "Finder'da Göster ↗",
    deviceAttached: (connectionType, serial) => `iPhone Bağlandı: ${connectionType} üzerinden (${serial}...)`,
    deviceDetached: (deviceId) => `Cihaz Bağlantısı Kesildi (#${deviceId})`,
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
    buttonLabel: "Geçmiş",
    panelTitle: "İşlem Geçmişi",
    clear: "Temizle",
    empty: "Bu oturumda henüz bir işlem yapılmadı.",
    emptySubtext: "Yedekleme ve dışa aktarımlar burada listelenir.",
    userCancelledDesc: "Kullanıcı tarafından iptal edildi",
    types: {
      backup: "Cihaz Yedekleme",
      photo_export: "Fotoğraf Dışa Aktarımı",
      csv_export: "WhatsApp CSV Aktarımı",
      json_export: "WhatsApp JSON Aktarımı",
      leads_export: "Müşteri Rehberi CSV",
      vcard_export: "vCard Rehber Aktarımı",
    },
  },
  whatsAppAccess: {},
  passwordPrompt: {},
  apps: {},
  settings: {},
  errors: {
    cancelled: {
      title: "İşlem İptal Edildi",
      message: "İşlem kullanıcı tarafından durduruldu.",
    },
    restartRequired: {
      title: "Uygulama Yeniden Başlatılmalı",
      message: "Arayüz güncellendi ancak çalışan uygulama servisi eski sürümde kaldı. Quarnel'ı tamamen kapatıp yeniden açın.",
    },
    locked: {
      title: "iPhone Ekranı Kilitli",
      message: "iPhone'unuzun ekran kilidini açın ve ekran açık durumdayken işlemi tekrar deneyin.",
    },
    trust: {
      title: "Güven İzni Bekleniyor",
      message: "iPhone ekranında beliren “Bu Bilgisayara Güven” uyarısını onaylayıp parolanızı girin.",
    },
    diskSpace: {
      title: "Yetersiz Disk Alanı",
      message: "Hedef sürücüde yeterli boş alan bulunmuyor. Lütfen harici bir SSD bağlayın veya hedef klasörü değiştirin.",
    },
    permission: {
      title: "Disk Erişim İzni Gerekiyor",
      message: "macOS Sistem Ayarları > Gizlilik ve Güvenlik > Tam Disk Erişimi bölümünden Quarnel'a izin vermeniz gerekebilir.",
    },
    encrypted: {
      title: "Şifreli Yedekleme",
      message: "Bu yedek parola ile korunuyor. Araç çubuğundaki “Şifreli Yedeğin Kilidini Aç” düğmesine basıp Finder'da belirlediğiniz yedek parolasını girin.",
    },
    disconnected: {
      title: "Cihaz Bağlantısı Koptu",
      message: "iPhone bağlantısı kesildi. Lütfen USB kablosunu tekrar takın ve ekran kilidini açın.",
    },
    genericTitle: "İşlem Tamamlanamadı",
    genericMessage: "Bilinmeyen bir hata oluştu.",
    codes: {
      BACKUP_DIR_NOT_FOUND: {
        title: "Klasör Bulunamadı",
        message: "Seçilen klasör mevcut değil veya okunamıyor. Harici bir sürücüdeyse sürücünün bağlı olduğundan emin olun.",
      },
      BACKUP_NOT_VALID: {
        title: "iPhone Yedeği Değil",
        message: "Bu klasörde veya alt klasörlerinde bir iOS yedeği (Info.plist + Manifest.db) bulunamadı.",
      },
      BACKUP_EXTRACTED_ARCHIVE: {
        title: "Çıkarılmış Arşiv",
        message: "Bu klasör iOS yedeği değil, çıkarılmış bir arşiv gibi görünüyor. Manifest.db içeren klasörü seçin.",
      },
      BACKUP_CORRUPT: {
        title: "Yedek Bozuk",
        message: "Yedeğin dizin dosyaları okunamıyor. Cihazın yeni bir yedeğini alın.",
      },
      BACKUP_DELETE_ONLY_INCOMPLETE: {
        title: "Silme Reddedildi",
        message: "Buradan yalnızca tamamlanmamış veya yarıda kalmış yedekler silinebilir.",
      },
      BACKUP_DELETE_FAILED: {
        title: "Yedek Silinemedi",
        message: "Yedek klasörü kaldırılamadı. Başka bir uygulamanın klasörü kullanmadığından emin olun.",
      },
      BACKUP_ALREADY_RUNNING: {
        title: "Yedekleme Zaten Sürüyor",
        message: "Devam eden bir yedekleme var. Bitmesini bekleyin veya önce durdurun.",
      },
      BACKUP_ENGINE_MISSING: {
        title: "Yedekleme Motoru Eksik",
        message: `Uygulamayla gelen yedekleme motoru bulunamadı. Quarnel'ı ${product_web_address} adresinden yeniden yükleyin.`,
      },
      BACKUP_TARGET_CREATE_FAILED: {
        title: "Hedef Kullanılamıyor",
        message: "Hedef klasör oluşturulamadı. Başka bir konum seçin.",
      },
      BACKUP_SPAWN_FAILED: {
        title: "Yedekleme Başlatılamadı",
        message: "Yedekleme süreci başlatılamadı. Uygulamayı yeniden başlatıp tekrar deneyin.",
      },
      DISK_SPACE_UNKNOWN: {
        title: "Boş Alan Belirlenemedi",
        message: "Hedef sürücünün boş alanı sorgulanamadı. Sürücünün doğru bağlandığından emin olun.",
      },
      DISK_SPACE_INSUFFICIENT: {
        title: "Yetersiz Disk Alanı",
        message: "Hedef sürücüde yeterli boş alan yok. Harici bir SSD bağlayın veya başka bir klasör seçin.",
      },
      TARGET_NOT_WRITABLE: {
        title: "Yazma İzni Yok",
        message: "Uygulamanın bu klasöre yazma izni yok. İndirilenler klasörünü veya harici bir sürücü seçin.",
      },
      DEVICE_LOCKED: {
        title: "iPhone Kilitli",
        message: "iPhone'unuzun kilidini parolanızla açın ve ekranı açık tutun.",
      },
      DEVICE_UNREACHABLE: {
        title: "iPhone'a Ulaşılamıyor",
        message: "iPhone ile bağlantı koptu. Kabloyu veya Wi-Fi bağlantısını kontrol edip cihazın kilidini açın.",
      },
      DEVICE_PROTOCOL_FAILED: {
        title: "İletişim Hatası",
        message: "iPhone yedekleme protokolüne yanıt vermedi. Kilidini açın ve mümkünse USB kablosuyla bağlayın.",
      },
      DEVICE_COMMAND_FAILED: {
        title: "Komut Kabul Edilmedi",
        message: "iPhone komutu reddetti. Kilidini açıp tekrar deneyin.",
      },
      HELPER_TOOL_MISSING: {
        title: "Bileşen Eksik",
        message: `Uygulamayla gelen bir yardımcı bileşen eksik. Quarnel'ı ${product_web_address} adresinden yeniden yükleyin.`,
      },
      SCREEN_CAPTURE_UNAVAILABLE: {
        title: "Ekran Yakalama Kullanılamıyor",
        message: "Ekran görüntüsü aracı, iPhone'da Geliştirici Disk İmajı'nın yüklü olmasını ister. iOS 17 ve sonrası bu araca ekran görüntüsü hizmeti sunmadığından bu cihazlarda ekran görüntüsü alınamaz.",
      },
      SCREEN_CAPTURE_FAILED: {
        title: "Ekran Görüntüsü Alınamadı",
        message: "iPhone ekran görüntüsü döndürmedi. Kilidini açıp tekrar deneyin.",
      },
      XCODE_TOOLS_REQUIRED: {
        title: "Xcode Gerekli",
        message: "Bu bilgi Apple'ın Xcode ile gelen CoreDevice araçlarından alınır. Etkinleştirmek için Xcode'u yükleyin.",
      },
      WRONG_BACKUP_PASSWORD: {
        title: "Parola Yanlış",
        message: "Yedek parolası hatalı. Bu, Finder'da şifreli yedek için belirlenen paroladır — Apple Kimliği veya cihaz parolası değil.",
      },
      FILE_WRITE_FAILED: {
        title: "Dosya Kaydedilemedi",
        message: "Dosya yazılamadı. Boş alanı ve klasör izinlerini kontrol edin.",
      },
      HOME_DIR_MISSING: {
        title: "Ev Klasörü Bulunamadı",
        message: "macOS ev klasörünüz bulunamadı.",
      },
      SETTINGS_OPEN_FAILED: {
        title: "Açılamadı",
        message: "İstenen macOS uygulaması veya ayar paneli açılamadı.",
      },
      TRUST_PENDING: {
        title: "Güven Onayı Bekleniyor",
        message: "iPhone ekranında “Güven”e dokunun, parolanızı girin ve tekrar deneyin.",
      },
      PAIRING_FAILED: {
        title: "Eşleşme Kurulamadı",
        message: "iPhone bu Mac'e henüz güvenmiyor. Kilidini açın, “Bu Bilgisayara Güven” isteğini onaylayın ve tekrar deneyin.",
      },
      BACKUP_SNAPSHOT_INCOMPLETE: {
        title: "Yedek Tamamlanmadı",
        message: "Yedekleme süreci sona erdi ancak iOS yedeği tamamlandı olarak işaretlemedi; bu nedenle yedek güvenilir sayılmadı.",
      },
      BACKUP_NOT_VERIFIED: {
        title: "Yedek Doğrulanamadı",
        message: "Yedekleme süreci sona erdi ancak hedefte doğrulanmış bir yedek klasörü bulunamadı. Hedefi elle kontrol edin.",
      },
      BACKUP_STOPPED_UNEXPECTEDLY: {
        title: "Yedekleme Beklenmedik Şekilde Durdu",
        message: "Yedekleme motoru işlemi bitirmeden durdu. Son çıktısı için teknik ayrıntılara bakın.",
      },
      NO_ACTIVE_BACKUP: {
        title: "Çalışan Yedekleme Yok",
        message: "Şu anda devam eden bir yedekleme bulunmuyor.",
      },
    },
    technicalDetails: "Teknik ayrıntılar",
  },
  app: {
    errorBoundary: {
      title: "Bir Görüntüleme Hatası Oluştu",
      message: "Bu bileşen yüklenirken beklenmeyen bir hata oluştu. Uygulamanın diğer bölümleri çalışmaya devam etmektedir.",
      retry: "Yeniden Dene",
      copyError: "Hatayı Kopyala",
      copied: "Kopyalandı",
      showDetails: "Hata Ayrıntılarını Göster",
    },
    bridgeCheck: {
      heading: "Köprü denetimi",
      transport: "Bağlantı",
      transports: {
        shell: "Masaüstü kabuğu",
        testserver: "Test sunucusu",
        none: "Tarayıcı önizlemesi",
      },
      defaultExportDir: "Varsayılan dışa aktarma klasörü",
      events: "Olaylar",
      eventsConnecting: "Cihaz olaylarına bağlanılıyor...",
      eventsListening: "Cihaz olayları dinleniyor",
      commandLabel: "Komut",
      run: "Çalıştır",
      result: "Sonuç",
      dialogButton: "Bir onay penceresi aç",
      dialogTitle: "Onay penceresi",
      dialogMessage: "Bu pencere klavye odağını kendi içinde tutar.\nEscape veya bir düğme onu kapatır.",
      dialogConfirm: "Onayla",
      dialogConfirmed: "Onaylandı.",
    },
  },
  backupStatus: {},
  updater: {},
};
