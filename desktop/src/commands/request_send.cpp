#include "commands/request_send.hpp"

#include "blocking.hpp"
#include "model/load.hpp"
#include "model/load_cache.hpp"
#include "paths.hpp"
#include "state.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "vars/secrets.hpp"

namespace korvane::desktop::commands {

std::expected<SendSetup, AppError> setup_send(const std::string& root, model::Request request,
                                              const std::optional<std::string>& environment) {
  // Shared: a send takes only the few parts below, so the records are never copied. The page
  // sends the canonical path it was given: when neither the collection nor the way to it changed
  // since the last load, that load stands without the path being resolved again.
  std::shared_ptr<const model::Collection> collection = model::load_cache::quiet_collection_at(root);
  SendSetup setup;
  if (collection) {
    setup.root = root;
  } else {
    struct stat seen {};
    auto folder = existing_dir(root, &seen);
    if (!folder) return std::unexpected(folder.error());
    // The folder is resolved already: the cache takes its path and status as they are.
    auto loaded = model::disk::load_collection_shared_resolved(*folder, &seen);
    if (!loaded) return std::unexpected(loaded.error());
    collection = std::move(*loaded);
    setup.root = std::move(*folder);
  }

  if (environment && !environment->empty()) {
    for (const auto& env : collection->environments) {
      if (env.name == *environment) {
        setup.environment = env.variables;
        break;
      }
    }
    if (!setup.environment) {
      return std::unexpected(
          AppError::new_("environment_not_found", "environment '" + *environment + "' does not exist"));
    }
  }
  if (!request.auth && collection->meta.auth) request.auth = collection->meta.auth;
  setup.request = std::move(request);
  setup.collection_script = collection->meta.script;
  setup.collection_variables = collection->meta.variables;
  return setup;
}

namespace {

using namespace std::chrono_literals;
constexpr std::chrono::seconds kPhaseLimit = 10s;

bool blank(std::string_view source) { return text::trim_white_space(source).empty(); }

std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(d.count()) / 1'000'000u;
}

// One send from the pre-request phase to the finished record; runs inside the race.
std::expected<HttpResponseDto, AppError> run_pipeline(AppState& state, const SendSetup& setup, const SendArgs& args,
                                                      const protocol::CancelToken& cancel) {
  using script::flow::Prepared;
  using script::flow::ScriptFailure;
  using PrepareResult = std::expected<Prepared, std::unique_ptr<ScriptFailure>>;

  const auto prepare_from = [](const SendSetup& from, const model::Variables& globals, const text::TextMap& runtime) {
    const script::flow::FlowInputs inputs{from.collection_script, from.collection_variables, globals, runtime,
                                          from.environment ? &*from.environment : nullptr};
    const vars::secrets::KeychainStore keychain;
    return std::make_shared<PrepareResult>(script::flow::prepare(from.request, inputs, keychain));
  };
  // Without a script the phase is only resolution: it needs neither a thread nor a time limit, nor
  // copies of its inputs for a thread that may outlive the send.
  const bool pre_scripts = !blank(setup.collection_script.pre_request) || !blank(setup.request.script.pre_request);
  auto prepared =
      pre_scripts ? blocking_with_timeout<std::shared_ptr<PrepareResult>>(
                        kPhaseLimit, "pre-request",
                        [prepare_from, setup, globals = args.globals, runtime = args.runtime] {
                          return prepare_from(setup, globals, runtime);
                        })
                  : std::expected<std::shared_ptr<PrepareResult>, AppError>(prepare_from(setup, args.globals, args.runtime));
  if (!prepared) return std::unexpected(prepared.error());
  PrepareResult& phase = **prepared;
  if (!phase) return script_failure_response(*phase.error());
  // A send abandoned by its race touches nothing more (the state may be going away).
  if (cancel.cancelled()) return std::unexpected(protocol::cancelled_error());

  // Parsed once, for both the choice of the TLS client and the wire request.
  auto url = http::url::parse(phase->request.url);
  auto engine = state.http_for(url);
  if (!engine) return std::unexpected(engine.error());
  auto response = engine->send(phase->request, std::move(url), cancel);
  if (!response) return std::unexpected(response.error());
  if (cancel.cancelled()) return std::unexpected(protocol::cancelled_error());

  const bool post_scripts = !phase->post_scripts.empty() && !response->error;
  // Shared, not copied: a timed-out phase's thread may still read it after this send has ended.
  auto received = std::make_shared<protocol::HttpResponse>(std::move(*response));
  auto report = [&]() -> std::expected<script::flow::Report, AppError> {
    auto finish = [done = std::make_shared<Prepared>(std::move(*phase)),
                   seen = std::shared_ptr<const protocol::HttpResponse>(received)]() mutable {
      return script::flow::finish(std::move(*done), *seen);
    };
    if (post_scripts) return blocking_with_timeout<script::flow::Report>(kPhaseLimit, "post-response", finish);
    return finish();
  }();
  if (!report) return std::unexpected(report.error());

  // Once no phase holds the response, a body that is UTF-8 already is moved into the record.
  const std::uint64_t body_size = received->body.size();
  std::string body = received.use_count() == 1 && text::is_valid_utf8(received->body) ? std::move(received->body)
                                                                                     : received->body_text();
  HttpResponseDto dto;
  dto.captured = vars::capture::capture_values(args.request.capture, received->headers, body);
  dto.status = received->status;
  dto.headers = received->headers;
  dto.body = std::move(body);
  dto.body_size = body_size;
  dto.duration_ms = whole_ms(received->duration);
  dto.error = received->error;
  if (received->error) dto.error_code = "network";
  dto.script = std::move(*report);
  return dto;
}

}  // namespace

HttpResponseDto script_failure_response(const script::flow::ScriptFailure& failure) {
  HttpResponseDto dto;
  dto.error = readable_error(failure.error);
  dto.error_code = failure.error.code;
  dto.script = failure.report;
  return dto;
}

std::expected<HttpResponseDto, AppError> request_send(AppState& state, SendArgs args) {
  auto setup = setup_send(args.root, std::move(args.request), args.environment);
  if (!setup) return std::unexpected(setup.error());
  // The captures use the request as the page sent it; nothing else of it is read again.
  args.request.capture = setup->request.capture;

  CancelReceiver cancel = state.inflight.register_(args.send_id);
  const bool scripted = !blank(setup->collection_script.pre_request) || !blank(setup->collection_script.post_response) ||
                        !blank(setup->request.script.pre_request) || !blank(setup->request.script.post_response);
  if (!scripted) {
    // Nothing in the pipeline can hold it up but the exchange, which a cancelled token ends at
    // once: it runs on this thread, and a cancel seen by its end wins as in the race.
    protocol::CancelToken token;
    cancel.on_done([token] { token.cancel(); });
    auto outcome = run_pipeline(state, *setup, args, token);
    if (cancel.done()) outcome = std::unexpected(protocol::cancelled_error());
    cancel.leave();
    state.inflight.forget(args.send_id, cancel);
    return outcome;
  }
  auto shared_setup = std::make_shared<const SendSetup>(std::move(*setup));
  auto shared_args = std::make_shared<const SendArgs>(std::move(args));
  auto outcome = cancellable<HttpResponseDto>(
      cancel, [&state, shared_setup, shared_args](const protocol::CancelToken& token) {
        return run_pipeline(state, *shared_setup, *shared_args, token);
      });
  cancel.leave();
  state.inflight.forget(shared_args->send_id, cancel);
  return outcome;
}

}  // namespace korvane::desktop::commands
