#include "platform/boxes/screen_box.h"

#include "platform/boxes/box_call.h"
#include "platform/process/plugin.h"
#include "platform/process/process.h"
#include "platform/process/program_folder.h"

#include <cstdio>

namespace platform {

namespace {

// Says once why boxes stay lines although a display is set.
void writeWhyNot(const Text &why)
{
    static bool said = false;
    if (said || why.empty())
        return;
    said = true;
    const Bytes line = toUtf8(programName() + u"：对话框无法显示在屏幕上：" + why) + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

int showBoxOnScreen(const BoxRequest &request)
{
    static Plugin piece(kBoxPieceFile);
    const auto call = reinterpret_cast<AlarmShowBox>(piece.entry(kBoxPieceEntry));
    if (!call) {
        // No box piece to be had: the box still reaches the user.
        writeBoxLine(request);
        writeWhyNot(piece.whyNot());
        return defaultButton(request.style);
    }
    const Text &name = programName();
    const ProgramPlace place = programPlace();
    char whyNot[512] = {};
    AlarmBoxCall args{request.text.data(),  int(request.text.size()),
                      request.title.data(), int(request.title.size()),
                      request.style,        programArgc(),
                      programArgv(),        name.data(),
                      int(name.size()),     place.folder.c_str(),
                      place.owner,          whyNot,
                      int(sizeof whyNot)};
    const int answer = call(&args);
    if (answer >= 0)
        return answer;
    // No display to be reached, or a toolkit that may not start here.
    writeBoxLine(request);
    writeWhyNot(fromUtf8(whyNot));
    return defaultButton(request.style);
}

} // namespace platform
