/*
 * Holds plain values without checking them, so valid ranges are up to the callers. Targets are
 * what should be forwarded and current layers what is: the H264 handler drops packets above the
 * target temporal layer and adjusts the current one as packets pass. The Opus handler reads the
 * DTX flag to decide whether to drop DTX packets. Each codec derives its own context and supplies
 * SyncRequired, which may do nothing, as for H264.
 */
#ifndef QUORVENAL_RTC_RTP_CODECS_ENCODING_CONTEXT_HPP
#define QUORVENAL_RTC_RTP_CODECS_ENCODING_CONTEXT_HPP

#include <cstdint>

namespace RTC
{
	namespace RTP
	{
		namespace Codecs
		{
			// Per-consumer codec state: the layers the consumer wants (set by its stream
			// manager) and the layers being forwarded (kept by the payload-descriptor handlers).
			class EncodingContext
			{
			public:
				struct Params
				{
					uint8_t spatialLayers{ 1 };
					uint8_t temporalLayers{ 1 };
					bool ksvc{ false };
				};

			public:
				explicit EncodingContext(const Params& contextParams) : params(contextParams)
				{
				}
				// Virtual because codec contexts derive from this class and may be deleted through
				// a pointer to it.
				virtual ~EncodingContext() = default;

			public:
				uint8_t GetSpatialLayers() const
				{
					return this->params.spatialLayers;
				}
				uint8_t GetTemporalLayers() const
				{
					return this->params.temporalLayers;
				}
				bool IsKSvc() const
				{
					return this->params.ksvc;
				}
				int16_t GetTargetSpatialLayer() const
				{
					return this->targetSpatialLayer;
				}
				int16_t GetTargetTemporalLayer() const
				{
					return this->targetTemporalLayer;
				}
				int16_t GetCurrentSpatialLayer() const
				{
					return this->currentSpatialLayer;
				}
				int16_t GetCurrentTemporalLayer() const
				{
					return this->currentTemporalLayer;
				}
				bool GetIgnoreDtx() const
				{
					return this->ignoreDtx;
				}
				void SetTargetSpatialLayer(int16_t spatialLayer)
				{
					this->targetSpatialLayer = spatialLayer;
				}
				void SetTargetTemporalLayer(int16_t temporalLayer)
				{
					this->targetTemporalLayer = temporalLayer;
				}
				void SetCurrentSpatialLayer(int16_t spatialLayer)
				{
					this->currentSpatialLayer = spatialLayer;
				}
				void SetCurrentTemporalLayer(int16_t temporalLayer)
				{
					this->currentTemporalLayer = temporalLayer;
				}
				void SetIgnoreDtx(bool value)
				{
					this->ignoreDtx = value;
				}
				// The next packet re-bases the context's numbering (source or layer switch).
				virtual void SyncRequired() = 0;

			private:
				Params params;
				// -1 means no layer, hence the signed type for ids that descriptors keep as
				// uint8_t. The target temporal layer must be set before an H264 packet is
				// processed, since that handler asserts that it is not negative.
				int16_t targetSpatialLayer{ -1 };
				int16_t targetTemporalLayer{ -1 };
				int16_t currentSpatialLayer{ -1 };
				int16_t currentTemporalLayer{ -1 };
				bool ignoreDtx{ false };
			};
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC

#endif
