#include "commands/request_commands.hpp"


#include "app_handle.hpp"
#include "command_table.hpp"
#include "commands/request_send.hpp"
#include "records/response_text.hpp"
#include "model/environment.hpp"
#include "model/request.hpp"

#include "state.hpp"

namespace korvane::desktop::commands {

bool request_cancel(AppState& state, const std::string& send_id) { return state.inflight.cancel(send_id); }

Commands request_command_entries() {
  return {
      {"request_send",
       [](AppState& state, AppHandle& app, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(request, args.required<model::Request>("request", model::request::decode_request));
         KV_ARG(environment, args.optional_text("environment"));
         KV_ARG(globals, args.required<model::Variables>("globals", model::environment::decode_variables));
         KV_ARG(runtime, args.text_map("runtime"));
         KV_ARG(send_id, args.text("sendId"));
         auto sent = request_send(state, SendArgs{std::move(*root), std::move(*request), std::move(*environment),
                                                  std::move(*globals), std::move(*runtime), std::move(*send_id)});
         if (!sent) return failed(sent.error());
         // A large body goes to the page beside the record, as it came; the rest is written as text
         // straight from the record, so a body kept inside is escaped once, into the page's text.
         const bool carried = sent->body.size() >= kCarriedBodyMin && app.carries_texts();
         const ResponseJson record(*sent, carried);
         Reply reply = written_reply(true, record.length(), [&](std::string& out) { record.append_to(out); });
         if (carried) reply.carried = CarriedText{"body", std::move(sent->body)};
         return reply;
       }},
      {"request_cancel",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(send_id, args.text("sendId"));
         return Reply{true, nlohmann::ordered_json(request_cancel(state, *send_id))};
       }},
  };
}

}  // namespace korvane::desktop::commands
