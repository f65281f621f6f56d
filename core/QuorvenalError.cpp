#include "core/QuorvenalError.hpp"

namespace
{
	thread_local char errorBuffer[QuorvenalError::kErrorBufferSize];
} // namespace

char* QuorvenalError::GetErrorBuffer()
{
	return errorBuffer;
}
