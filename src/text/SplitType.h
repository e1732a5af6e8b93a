// How an over-budget body is cut into parts.
#pragma once

namespace text
{

enum class SplitKind { SkyWalker = 0, IMode = 1 };

} // namespace text
