// A whole card side (start with the supply check and the pick, a colour panel and a black text
// panel with their images, the card's exit, end) through the print job object, beside the same
// nine exchanges sent by a bare generated proxy. Between two cards the printer finishes the last
// one outside the measured time, so that each card meets an idle printer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "BenchPrinter.h"
#include "CardSideJob.h"
#include "Journal.h"
#include "PrinterModel.h"
#include "TovlPrintJob.h"
#include "tovlTovl2Proxy.h"

namespace {

constexpr std::int64_t kExchangesPerSide = 9;

struct CardImages {
    std::string color = bench::ExampleCardFile("Color.png");
    std::string black = bench::ExampleCardFile("K.png");
    bool Loaded() const { return !color.empty() && !black.empty(); }
};

CardPanel Panel(std::int32_t kind, const std::string& image) {
    CardPanel panel;
    panel.kind = kind;
    panel.side = 1;
    panel.data = image.data();
    panel.size = static_cast<std::int32_t>(image.size());
    panel.resolutionX = 300;
    panel.resolutionY = 300;
    return panel;
}

void Finish(benchmark::State& state, bench::BenchPrinter& printer, std::int64_t failures, const CardImages& images) {
    state.counters["exchanges_per_side"] = kExchangesPerSide;
    state.counters["image_bytes_per_side"] = static_cast<double>(images.color.size() + images.black.size());
    state.counters["failed_sides"] = static_cast<double>(failures);
    state.counters["cards_printed"] = printer.Emulator().Model().CardsStarted();
}

void CardSideLibrary(benchmark::State& state) {
    const CardImages images;
    if (!images.Loaded()) {
        state.SkipWithError("examples/card/Color.png and K.png cannot be read");
        return;
    }
    bench::BenchPrinter printer("127.0.13.6");
    if (!printer.Error().empty()) {
        state.SkipWithError(printer.Error().c_str());
        return;
    }
    TovlPrintJob job(printer.Address(), bench::kClientId, nullptr);
    std::vector<CardPanel> panels = {Panel(PanelColor, images.color), Panel(PanelMonochromeText, images.black)};
    CardSideJob side;
    side.panelCount = static_cast<std::int32_t>(panels.size());
    side.panels = panels.data();
    std::uint32_t jobId = 1000;
    const auto printCard = [&] {
        std::uint32_t result = job.StartJob(++jobId, 1, "", false, true, false, false, "1", false, false, false, 0, 0,
                                            0, false, 0);
        if (result == 0)
            result = job.PrintCardSide(side);
        if (result == 0)
            result = job.EndJob();
        return result == 0;
    };
    // The first card negotiates the protocol and opens the connection; it is not measured.
    std::int64_t failures = !printCard();
    printer.WaitUntilIdle();
    for (auto _ : state) {
        failures += !printCard();
        state.PauseTiming();
        printer.WaitUntilIdle();
        printer.Emulator().Log().Clear();
        state.ResumeTiming();
    }
    Finish(state, printer, failures, images);
    job.Disconnect();
}

// The bare proxy's exchanges of one card side, as a plain gSOAP client writes them.
class BareCardSide {
public:
    BareCardSide(Tovl2Proxy& proxy, std::uint32_t jobId) : proxy_(proxy), jobId_(jobId) {}

    bool Start() {
        TOVL2__StartJob2Input input;
        input.client = bench::kClientId;
        input.jobId = jobId_;
        input.settingsGroup = "";
        input.exceptionJob = false;
        input.allowRestart = true;
        input.maxSecondsIdle = 600;
        TOVL2__StartJob3Response response;
        return proxy_.StartJob3(&input, response) == SOAP_OK && response.output.success;
    }

    bool Action(const char* type, std::initializer_list<std::pair<const char*, const char*>> parameters) {
        TOVL__SubmitActionInput input;
        AddParameters(input.parameter, parameters);
        input.client = bench::kClientId;
        input.jobId = jobId_;
        input.actionId = ++actionId_;
        input.type = type;
        TOVL2__SubmitActionResponse response;
        return proxy_.SubmitAction(&input, response) == SOAP_OK && response.output.success;
    }

    bool Data(const std::string& image, const char* content) {
        TOVL__SubmitDataInput input;
        AddParameters(input.parameter,
                      {{"Orientation", "Portrait"}, {"ImageContent", content}, {"XOrigin", "0"}, {"YOrigin", "0"}});
        input.client = bench::kClientId;
        input.jobId = jobId_;
        input.actionId = actionId_;
        input.dataId = ++dataId_;
        input.moreData = false;
        input.attachment.__union_Attachment = SOAP_UNION__TOVL__union_Attachment_xop__Include;
        _xop__Include& include = input.attachment.union_Attachment.xop__Include;
        include = _xop__Include{};
        include.__ptr = reinterpret_cast<unsigned char*>(const_cast<char*>(image.data()));
        include.__size = static_cast<int>(image.size());
        include.type = const_cast<char*>("image/png");
        input.attachment.xmime5__contentType = "image/png";
        TOVL2__SubmitDataResponse response;
        return proxy_.SubmitData(&input, response) == SOAP_OK && response.output.success;
    }

    bool End() {
        TOVL__EndJobInput input;
        input.client = bench::kClientId;
        input.jobId = jobId_;
        TOVL2__EndJobResponse response;
        return proxy_.EndJob(&input, response) == SOAP_OK && response.output.success;
    }

private:
    void AddParameters(std::vector<TOVL__Parameter*>& list,
                       std::initializer_list<std::pair<const char*, const char*>> parameters) {
        for (const auto& [name, value] : parameters) {
            TOVL__Parameter* parameter = soap_new_TOVL__Parameter(&proxy_);
            parameter->name = name;
            parameter->value = value;
            list.push_back(parameter);
        }
    }

    Tovl2Proxy& proxy_;
    std::uint32_t jobId_;
    std::uint32_t actionId_ = 0;
    std::uint32_t dataId_ = 0;
};

void CardSideBareProxy(benchmark::State& state) {
    const CardImages images;
    if (!images.Loaded()) {
        state.SkipWithError("examples/card/Color.png and K.png cannot be read");
        return;
    }
    bench::BenchPrinter printer("127.0.13.7");
    if (!printer.Error().empty()) {
        state.SkipWithError(printer.Error().c_str());
        return;
    }
    auto proxy = bench::MakeBareProxy(printer.Endpoint());
    std::uint32_t jobId = 1000;
    const auto printCard = [&] {
        BareCardSide card(*proxy, ++jobId);
        const bool printed = card.Start() &&
                             card.Action("CheckSupplies", {{"CheckInputHopper", "true"}, {"CheckPrintRibbon", "true"}}) &&
                             card.Action("Pick", {{"PageNumber", "1"}, {"InputHopperNumber", "1"}}) &&
                             card.Action("Color", {{"PageNumber", "1"}, {"PrintColorResolution", "300x300"}}) &&
                             card.Data(images.color, "Graphics") &&
                             card.Action("Monochrome", {{"PageNumber", "1"}, {"PrintMonoResolution", "300x300"}}) &&
                             card.Data(images.black, "Text") && card.Action("Eject", {}) && card.End();
        proxy->destroy();
        return printed;
    };
    // The first card opens the connection; it is not measured.
    std::int64_t failures = !printCard();
    printer.WaitUntilIdle();
    for (auto _ : state) {
        failures += !printCard();
        state.PauseTiming();
        printer.WaitUntilIdle();
        printer.Emulator().Log().Clear();
        state.ResumeTiming();
    }
    Finish(state, printer, failures, images);
}

}  // namespace

BENCHMARK(CardSideLibrary)->Name("CardSide/Library")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(CardSideBareProxy)->Name("CardSide/BareProxy")->Unit(benchmark::kMicrosecond)->UseRealTime();
