// Status codes returned by the platform layer's drivers.
#pragma once

#define XST_SUCCESS 0L
#define XST_FAILURE 1L
#define XST_DEVICE_NOT_FOUND 2L
#define XST_DEVICE_IS_STARTED 5L
#define XST_INVALID_PARAM 15L
#define XST_IIC_BUS_BUSY 1057L
#define XST_UART_BAUD_ERROR 1055L
