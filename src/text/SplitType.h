// How an over-budget body is cut into parts.
#pragma once

enum class TSplitType { SkyWalker = 0, IMode = 1 };
