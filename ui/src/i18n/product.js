// Facts about the product that the texts of both languages share.

export const product_name = "Quarnel";

// Where a broken installation is sent to reinstall from.
export const product_web_address = "https://quarnel.app";
