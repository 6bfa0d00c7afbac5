#include "platform/text/cp936.h"

#include "platform/failure/failure.h"
#include "platform/process/toolkit_module.h"

namespace platform {

namespace {

template <typename Out> Out convert(int op, const void *data, std::size_t length)
{
    const AlarmText call = textCall();
    if (!call)
        throw Failure(failure_number::InvalidProcedureCall, "the toolkit's code page tables cannot be loaded");
    Out out;
    const AlarmTextCall request{op, data, length, &out, [](void *context, const void *piece, std::size_t n) {
                                    using Unit = typename Out::value_type;
                                    static_cast<Out *>(context)->append(static_cast<const Unit *>(piece), n);
                                }};
    if (call(&request) != 0)
        throw Failure(failure_number::InvalidProcedureCall, "code page conversion failed");
    return out;
}

} // namespace

Text decodeCp936(BytesView bytes)
{
    if (isAscii(bytes))
        return fromAscii(bytes);
    return convert<Text>(AlarmDecodeCp936, bytes.data(), bytes.size());
}

Bytes encodeCp936(TextView text)
{
    if (isAscii(text))
        return Bytes(text.begin(), text.end());
    return convert<Bytes>(AlarmEncodeCp936, text.data(), text.size());
}

Text lowerCase(TextView text)
{
    if (isAscii(text))
        return asciiLower(text);
    return convert<Text>(AlarmLowerCase, text.data(), text.size());
}

} // namespace platform
