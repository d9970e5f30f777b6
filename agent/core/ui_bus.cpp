#include "core/ui_bus.h"

#include <atomic>

namespace noru {

namespace {
std::atomic<UiBus*> g_bus{nullptr};
}  // namespace

UiBus::UiBus(QObject* parent) : QObject(parent) {
    qRegisterMetaType<noru::ConnectionPtr>();
    qRegisterMetaType<noru::ConnectionPtr>("noru::ConnectionPtr");
    qRegisterMetaType<noru::OpenedExamPtr>("noru::OpenedExamPtr");
    g_bus.store(this);
}

UiBus::~UiBus() {
    UiBus* self = this;
    g_bus.compare_exchange_strong(self, nullptr);
}

UiBus* UiBus::instance() {
    return g_bus.load();
}

}  // namespace noru
