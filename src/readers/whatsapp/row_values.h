// The strict column readers of core, by the names the WhatsApp readers use.
#pragma once

#include "core/row_values.h"

namespace quarnel::readers::whatsapp::detail {

using core::integer_column;
using core::optional_number_column;
using core::optional_text_column;
using core::text_column;

} // namespace quarnel::readers::whatsapp::detail
