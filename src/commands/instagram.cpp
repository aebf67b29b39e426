/*
 * Passes the picked folder, and for messages the thread id, to the Instagram reader and wraps the
 * returned records as a JSON list.
 */
#include "commands/instagram.h"

#include "commands/argument_keys.h"
#include "commands/record_lists.h"
#include "readers/instagram/instagram.h"

#include <filesystem>

namespace quarnel::commands {

namespace ig = readers::instagram;

Result<Json> list_instagram_chats(const CommandArgs& args, CommandContext&)
{
    return json_list(QZ_TRY(ig::list_instagram_chats(std::filesystem::path(args[key::folder_path]))));
}

Result<Json> get_instagram_thread_messages(const CommandArgs& args, CommandContext&)
{
    // No QZ_TRY here: unlike the chat listing, this call has no failure to hand on.
    return json_list(ig::get_instagram_thread_messages(
        std::filesystem::path(args[key::folder_path]), args[key::thread_id]));
}

} // namespace quarnel::commands
