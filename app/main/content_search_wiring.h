#pragma once

#include "app/presentation/content_search/content_search_context.h"
#include "app/services/peer/features/files/remote_files_feature.h"

#include <functional>
#include <memory>

namespace parvolan {

class AskService;
class LanguageModel;
class LlamaModelService;
class SecurePeerClient;
class SettingsStore;
class SpeechRecognizer;

// Content search in this run: the ask service, started 12 seconds after launch so the window
// comes first, and told of every change the program makes to local files; the speech recogniser
// its worker hears recordings with; and the on-device language model smart answers come from.
class ContentSearchParts {
public:
    explicit ContentSearchParts(SettingsStore& settings);
    ~ContentSearchParts();
    ContentSearchParts(const ContentSearchParts&) = delete;
    ContentSearchParts& operator=(const ContentSearchParts&) = delete;

    AskService& service() const { return *m_service; }
    LanguageModel& model() const;
    void scheduleStart();
    // Connected devices' pages search through the hub's clients (`clientOf` finds a connected
    // device's client by its fingerprint).
    void reach(std::function<std::shared_ptr<SecurePeerClient>(const QString& fingerprint)> clientOf);
    // How paired devices' "/search" is answered: from this index.
    RemoteFilesDeps::ContentSearch peerSearch() const;

private:
    std::shared_ptr<SpeechRecognizer> m_speech;
    std::unique_ptr<LlamaModelService> m_model;
    std::unique_ptr<AskService> m_service;
    // Where the window's "Found inside" blocks find the service.
    std::unique_ptr<ContentSearchContextScope> m_context;
    // The index hears of every local change while this is held.
    std::shared_ptr<void> m_watch;
};

} // namespace parvolan
